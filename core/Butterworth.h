// A fifth-order digital Butterworth band-pass (ten poles) designed by the
// bilinear transform, its application as an IIR filter that keeps its state
// between blocks, and a fixed-length sliding window that keeps its sum.
// The skin nerve activity recorder filters its raw electrode signals with
// these; the design reproduces the coefficients of the usual closed-form
// band-pass design to the last digits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

// Coefficients of the product of the n polynomials (1 + B_i z^-1 + C_i z^-2),
// B_i and C_i complex, given as (real, imaginary) pairs in b and c (2n doubles
// each). The result holds the 2n complex coefficients M_0 .. M_{2n-1} of
// z^-1 .. z^-2n as (real, imaginary) pairs (the leading 1 is not stored).
// Empty when b or c is shorter than 2n.
std::vector<double> TrinomialMultiply(size_t n, std::span<const double> b, std::span<const double> c);

// Denominator a[0..10] (a[0] = 1) of the band-pass between f1 and f2, both
// fractions of the Nyquist frequency (0 < f1 < f2 < 1).
std::vector<double> ButterBandPassDen(double f1, double f2);

// Numerator b[0..10] of the same band-pass, scaled so that the gain at the
// band's centre frequency is exactly 1.
std::vector<double> ButterBandPassNum(double f1, double f2, std::span<const double> den);

// Filters x with the denominator a (a[0] taken as 1) and numerator b (same
// length) in transposed direct form II. state holds the filter's memory
// between calls; an empty state starts from rest. Two calls on consecutive
// halves of a signal give the output of one call on the whole.
std::vector<float> IirFilter(std::span<const double> a, std::span<const double> b, std::span<const int16_t> x,
                             std::vector<double>& state);

// A sliding window of at most Length() values that keeps their sum
// incrementally (one addition and at most one subtraction per push).
template <typename T>
class RunningSum {
public:
    void Push(T x)
    {
        if (length_ == 0)
            return;
        if (values_.size() >= length_) {
            sum_ -= double(values_.front());
            values_.pop_front();
        }
        values_.push_back(x);
        sum_ += double(x);
    }
    void Clear()
    {
        values_.clear();
        sum_ = 0;
    }
    // Shortens the window at once when it holds more than n values, so the
    // window never holds more than its limit.
    void SetLength(uint64_t n)
    {
        length_ = n;
        while (values_.size() > length_) {
            sum_ -= double(values_.front());
            values_.pop_front();
        }
    }
    uint64_t Length() const { return length_; }
    size_t Count() const { return values_.size(); }
    double Sum() const { return sum_; }
    // The mean of the values held; 0 for an empty window.
    double Mean() const { return values_.empty() ? 0.0 : sum_ / double(values_.size()); }

private:
    std::deque<T> values_;
    uint64_t length_ = 5000;
    double sum_ = 0;
};
