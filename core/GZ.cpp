#include "core/GZ.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace {
// zlib's read and write calls take an unsigned length and report an int;
// larger buffers go through in pieces of this size.
constexpr size_t kMaxZlibCallBytes = 1u << 30;
// A failed gzip read loses at most what it was asked for; the rescue keeps
// no more than this beyond the position (reads are far smaller).
constexpr size_t kMaxRescuedBytes = size_t(64) << 20;
// The writer's input buffer: about two seconds of a 16-wave bed's packets,
// well within what the periodic flush already holds back.
constexpr unsigned kWriteBufferBytes = 64u << 10;
}  // namespace

// ---------------------------------------------------------------- GZWriter

GZWriter::~GZWriter()
{
    Close();
}

bool GZWriter::Open(const std::string& path, bool failIfExists)
{
    Close();
    // "w1b": write at level 1; "e": the descriptor is not inherited by the
    // programs we start; "x": refuse to replace an existing file.
    const char* mode = failIfExists ? "w1bex" : "w1be";
    file_ = gzopen(path.c_str(), mode);
    if (!file_)
        return false;
    // zlib's default 8 KB buffer runs deflate on each 8 KB of packets; a
    // larger one compresses in longer runs, as `gzip` does (set before the
    // first write).
    gzbuffer(file_, kWriteBufferBytes);
    path_ = path;
    return true;
}

bool GZWriter::Write(const void* data, size_t size)
{
    if (size == 0)
        return true;
    if (!file_ || !data)
        return false;
    auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const size_t piece = std::min(size, kMaxZlibCallBytes);
        if (gzwrite(file_, p, static_cast<unsigned>(piece)) <= 0)
            return false;
        p += piece;
        size -= piece;
    }
    return true;
}

bool GZWriter::WriteString(std::string_view text)
{
    if (text.size() > UINT32_MAX)
        return false;
    if (!WriteU32(static_cast<uint32_t>(text.size())))
        return false;
    return Write(text.data(), text.size());
}

bool GZWriter::Flush()
{
    return file_ && gzflush(file_, Z_SYNC_FLUSH) == Z_OK;
}

bool GZWriter::Close()
{
    if (!file_)
        return true;
    int err = Z_OK;
    gzerror(file_, &err);
    bool ok = err == Z_OK;
    // The sync flush leaves a stream that any gzip reader decompresses whole.
    if (ok)
        ok = gzflush(file_, Z_SYNC_FLUSH) == Z_OK;
    if (gzclose(file_) != Z_OK)
        ok = false;
    file_ = nullptr;
    path_.clear();
    return ok;
}

// ---------------------------------------------------------------- GZReader

GZReader::~GZReader()
{
    Close();
}

bool GZReader::Open(const std::string& path)
{
    Close();
    file_ = gzopen(path.c_str(), "rbe");
    if (file_)
        path_ = path;
    return file_ != nullptr;
}

void GZReader::Close()
{
    if (file_)
        gzclose(file_);
    file_ = nullptr;
    path_.clear();
    pending_ = {};
    rescued_.clear();
    rescued_.shrink_to_fit();
    rescuedAt_ = 0;
    rescuing_ = false;
    position_ = 0;
    damage_.clear();
}

bool GZReader::Refill()
{
    pending_ = {buffer_, 0};
    if (!file_)
        return false;
    if (!rescuing_) {
        const int got = gzread(file_, buffer_, static_cast<unsigned>(kBufferSize));
        if (got > 0) {
            pending_.unread = size_t(got);
            position_ += uint64_t(got);
            return true;
        }
        if (got == 0)
            return false;
        Rescue();
    }
    const size_t take = std::min(kBufferSize, rescued_.size() - rescuedAt_);
    if (take == 0)
        return false;
    std::memcpy(buffer_, rescued_.data() + rescuedAt_, take);
    rescuedAt_ += take;
    position_ += take;
    pending_.unread = take;
    return true;
}

void GZReader::Rescue()
{
    rescuing_ = true;
    int err = Z_OK;
    const char* text = gzerror(file_, &err);
    damage_ = text && *text ? text : "read error";
    // zlib puts the path in front of its message.
    if (damage_.starts_with(path_ + ": "))
        damage_.erase(0, path_.size() + 2);
    if (err == Z_ERRNO || err == Z_MEM_ERROR)
        return;
    FILE* f = std::fopen(path_.c_str(), "rbe");
    if (!f)
        return;
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) {  // 32: the gzip wrapper
        std::fclose(f);
        return;
    }
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    uint64_t skip = position_;
    bool inputEnded = false;
    for (;;) {
        if (zs.avail_in == 0 && !inputEnded) {
            size_t n = std::fread(in.data(), 1, in.size(), f);
            inputEnded = n == 0;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const size_t produced = out.size() - zs.avail_out;
        if (produced > skip) {
            rescued_.insert(rescued_.end(), out.begin() + long(skip), out.begin() + long(produced));
            skip = 0;
        } else {
            skip -= produced;
        }
        if (rescued_.size() >= kMaxRescuedBytes)
            break;
        if (rc == Z_STREAM_END) {
            // A further gzip member may follow, as gzread would read it.
            if (zs.avail_in == 0 && inputEnded)
                break;
            if (inflateReset(&zs) != Z_OK)
                break;
            continue;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inputEnded)
            break;  // the data ends without its trailer
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;  // the damage
    }
    inflateEnd(&zs);
    std::fclose(f);
}

size_t GZReader::ReadSlow(void* dest, size_t n)
{
    if (!dest)
        return 0;
    auto* out = static_cast<unsigned char*>(dest);
    size_t done = 0;
    while (done < n) {
        done += pending_.Take(out + done, n - done);
        if (done == n)
            return n;
        // A request of at least a whole buffer goes straight into the caller's
        // memory: the same bytes without the extra copy.
        if (n - done >= kBufferSize && file_ && !rescuing_) {
            const size_t piece = std::min(n - done, kMaxZlibCallBytes);
            const int got = gzread(file_, out + done, static_cast<unsigned>(piece));
            if (got == 0)
                return done;
            if (got < 0) {
                Rescue();
                continue;
            }
            done += static_cast<size_t>(got);
            position_ += uint64_t(got);
            continue;
        }
        if (!Refill())
            return done;
    }
    return done;
}

bool GZReader::Skip(uint64_t n)
{
    n -= pending_.Take(nullptr, size_t(n));
    // Skipping decompresses through the buffer (as a forward seek in zlib
    // would), so the end of the data is noticed here and not at the next read.
    while (n > 0) {
        if (!Refill())
            return false;
        n -= pending_.Take(nullptr, size_t(n));
    }
    return true;
}

// ---------------------------------------------------------------- GZReadAhead

GZReadAhead::~GZReadAhead()
{
    Close();
}

bool GZReadAhead::Open(const std::string& path)
{
    Close();
    if (!inner_.Open(path))
        return false;
    stop_ = false;
    worker_ = std::thread([this] { Run(); });
    return true;
}

void GZReadAhead::Close()
{
    if (worker_.joinable()) {
        {
            std::lock_guard l(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    inner_.Close();
    ready_.clear();
    spare_.clear();
    current_ = Piece{};
    pending_ = {};
    ended_ = false;
    position_ = 0;
    offset_ = 0;
    damage_.clear();
    endError_ = false;
}

void GZReadAhead::Run()
{
    try {
        for (bool last = false; !last;) {
            Piece p;
            {
                std::unique_lock l(mutex_);
                changed_.wait(l, [&] { return stop_ || ready_.size() < kAheadPieces; });
                if (stop_)
                    return;
                if (!spare_.empty()) {
                    p.bytes = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            p.bytes.resize(kPieceBytes);
            p.size = inner_.Read(p.bytes.data(), kPieceBytes);
            p.position = inner_.Position();
            p.offset = uint64_t(std::max<z_off_t>(gzoffset(inner_.Handle()), 0));
            p.damage = inner_.Damage();
            last = p.last = p.size < kPieceBytes;
            if (last) {
                int err = Z_OK;
                gzerror(inner_.Handle(), &err);
                p.error = err != Z_OK;
            }
            {
                std::lock_guard l(mutex_);
                ready_.push_back(std::move(p));
            }
            changed_.notify_all();
        }
    } catch (const std::exception& e) {
        // Memory for a piece or a rescue ran out: the data ends here, as damage.
        Piece end;
        end.position = inner_.Position();
        end.damage = e.what();
        end.last = true;
        end.error = true;
        {
            std::lock_guard l(mutex_);
            ready_.push_back(std::move(end));
        }
        changed_.notify_all();
    }
}

bool GZReadAhead::NextPiece()
{
    if (ended_ || !worker_.joinable())
        return false;
    {
        std::unique_lock l(mutex_);
        if (current_.bytes.capacity() != 0)
            spare_.push_back(std::move(current_.bytes));
        changed_.wait(l, [&] { return !ready_.empty(); });
        current_ = std::move(ready_.front());
        ready_.pop_front();
    }
    changed_.notify_all();
    pending_ = {current_.bytes.data(), current_.size};
    position_ = current_.position;
    offset_ = current_.offset;
    if (!current_.damage.empty())
        damage_ = current_.damage;
    if (current_.last) {
        ended_ = true;
        endError_ = current_.error;
    }
    return pending_.unread > 0;
}

size_t GZReadAhead::ReadSlow(void* dest, size_t n)
{
    if (!dest)
        return 0;
    auto* out = static_cast<unsigned char*>(dest);
    size_t done = 0;
    while (done < n) {
        if (pending_.unread == 0 && !NextPiece())
            return done;
        done += pending_.Take(out + done, n - done);
    }
    return done;
}

bool GZReadAhead::Skip(uint64_t n)
{
    while (n > 0) {
        if (pending_.unread == 0 && !NextPiece())
            return false;
        n -= pending_.Take(nullptr, size_t(n));
    }
    return true;
}
