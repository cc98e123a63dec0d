// The keypad chord that brings the recorder to the front: keypad "*" and "/"
// pressed together (the second within 100 ms of the first), in either order.
#pragma once

enum class KeypadKey { Multiply, Divide };

class KeypadChord {
public:
    static constexpr double kChordWindowS = 0.1;
    // A key-down at time `now` (seconds); true when it completes the chord.
    bool KeyDown(KeypadKey key, double now)
    {
        double& mine = key == KeypadKey::Multiply ? multiplyTime_ : divideTime_;
        double other = key == KeypadKey::Multiply ? divideTime_ : multiplyTime_;
        mine = now;
        return other > 0 && now - other < kChordWindowS;
    }

private:
    double multiplyTime_ = 0;
    double divideTime_ = 0;
};
