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
// Compressed bytes read from the file at a time when inflating it directly.
constexpr size_t kRawInputBytes = size_t(64) << 10;
// The bytes of an empty stored block's length and its complement: what a
// full (or sync) flush leaves at the end of the compressed stream.
constexpr unsigned char kFlushMark[4] = {0x00, 0x00, 0xFF, 0xFF};
// zlib's data_type after an inflate(Z_BLOCK) that stopped before a block header.
constexpr int kAtBlockStart = 128;
constexpr int kUnusedBitsMask = 7;
// The writer's input buffer: about two seconds of a 16-wave bed's packets,
// well within what the periodic flush already holds back.
constexpr unsigned kWriteBufferBytes = 64u << 10;
}  // namespace

// A file inflated from a restart point: the file, zlib's state and its input.
struct GZReader::Raw {
    FILE* file = nullptr;
    z_stream zs{};
    bool zsReady = false;
    uint64_t start = 0;
    std::vector<unsigned char> in = std::vector<unsigned char>(kRawInputBytes);
    bool inputEnded = false;
    bool done = false;
    bool error = false;
    ~Raw()
    {
        if (zsReady)
            inflateEnd(&zs);
        if (file)
            std::fclose(file);
    }
};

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
    return file_ && gzflush(file_, Z_FULL_FLUSH) == Z_OK;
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

GZReader::GZReader() = default;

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

bool GZReader::OpenAt(const std::string& path, uint64_t compressedOffset)
{
    Close();
    auto raw = std::make_unique<Raw>();
    raw->file = std::fopen(path.c_str(), "rbe");
    if (!raw->file)
        return false;
    if (compressedOffset > uint64_t(LONG_MAX) || std::fseek(raw->file, long(compressedOffset), SEEK_SET) != 0 ||
        inflateInit2(&raw->zs, -15) != Z_OK)
        return false;
    raw->zsReady = true;
    raw->start = compressedOffset;
    raw_ = std::move(raw);
    path_ = path;
    return true;
}

uint64_t GZReader::CompressedOffset() const
{
    if (raw_)
        return raw_->start + raw_->zs.total_in;
    return file_ ? uint64_t(std::max<z_off_t>(gzoffset(file_), 0)) : 0;
}

bool GZReader::EndedInError() const
{
    if (raw_)
        return raw_->error;
    int err = Z_OK;
    if (file_)
        gzerror(file_, &err);
    return err != Z_OK;
}

bool GZReader::RefillRaw()
{
    Raw& r = *raw_;
    if (r.done)
        return false;
    r.zs.next_out = buffer_;
    r.zs.avail_out = static_cast<uInt>(kBufferSize);
    while (r.zs.avail_out > 0) {
        if (r.zs.avail_in == 0 && !r.inputEnded) {
            const size_t n = std::fread(r.in.data(), 1, r.in.size(), r.file);
            r.inputEnded = n == 0;
            r.zs.next_in = r.in.data();
            r.zs.avail_in = static_cast<uInt>(n);
        }
        const int rc = inflate(&r.zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            r.done = true;
            break;
        }
        if (rc == Z_OK || (rc == Z_BUF_ERROR && !(r.zs.avail_in == 0 && r.inputEnded)))
            continue;
        r.done = r.error = true;
        if (rc == Z_BUF_ERROR)
            damage_ = "unexpected end of file";
        else
            damage_ = r.zs.msg ? r.zs.msg : "read error";
        break;
    }
    const size_t got = kBufferSize - r.zs.avail_out;
    position_ += got;
    pending_.unread = got;
    return got > 0;
}

void GZReader::Close()
{
    if (file_)
        gzclose(file_);
    file_ = nullptr;
    raw_.reset();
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
    if (raw_)
        return RefillRaw();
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
    Start();
    return true;
}

bool GZReadAhead::OpenAt(const std::string& path, uint64_t compressedOffset)
{
    Close();
    if (!inner_.OpenAt(path, compressedOffset))
        return false;
    Start();
    return true;
}

void GZReadAhead::Start()
{
    stop_ = false;
    worker_ = std::thread([this] { Run(); });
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
            p.offset = inner_.CompressedOffset();
            p.damage = inner_.Damage();
            last = p.last = p.size < kPieceBytes;
            if (last)
                p.error = inner_.EndedInError();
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

// ---------------------------------------------------------------- restart points

uint64_t GZRestartCandidate(const std::string& path, uint64_t from)
{
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return UINT64_MAX;
    uint64_t found = UINT64_MAX;
    if (from <= uint64_t(LONG_MAX) && std::fseek(f, long(from), SEEK_SET) == 0) {
        // Each chunk keeps the last three bytes of the one before, so that a
        // mark across two chunks is found.
        std::vector<unsigned char> buf(kRawInputBytes + 3);
        size_t kept = 0;
        uint64_t bufStart = from;  // file offset of buf[0]
        for (;;) {
            const size_t n = std::fread(buf.data() + kept, 1, kRawInputBytes, f);
            if (n == 0)
                break;
            const size_t size = kept + n;
            auto at = std::search(buf.begin(), buf.begin() + long(size), std::begin(kFlushMark), std::end(kFlushMark));
            if (at != buf.begin() + long(size)) {
                found = bufStart + uint64_t(at - buf.begin()) + sizeof kFlushMark;
                break;
            }
            kept = std::min<size_t>(3, size);
            std::memmove(buf.data(), buf.data() + size - kept, kept);
            bufStart += size - kept;
        }
    }
    std::fclose(f);
    return found;
}

uint64_t GZLastFlushPoint(const std::string& path, uint64_t start, uint64_t position)
{
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return start;
    z_stream zs{};
    if (start > uint64_t(LONG_MAX) || std::fseek(f, long(start), SEEK_SET) != 0 ||
        inflateInit2(&zs, start == 0 ? 15 + 16 : -15) != Z_OK) {
        std::fclose(f);
        return start;
    }
    // The input keeps the four bytes before each chunk in front of it, so
    // that the bytes just taken can always be looked at.
    constexpr size_t kBack = sizeof kFlushMark;
    std::vector<unsigned char> in(kBack + kRawInputBytes), out(kRawInputBytes);
    size_t inSize = kBack;
    uint64_t last = start;
    bool inputEnded = false;
    for (;;) {
        if (zs.avail_in == 0 && !inputEnded) {
            std::memmove(in.data(), in.data() + inSize - kBack, kBack);
            const size_t n = std::fread(in.data() + kBack, 1, kRawInputBytes, f);
            inputEnded = n == 0;
            inSize = kBack + n;
            zs.next_in = in.data() + kBack;
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_BLOCK);
        if (zs.total_out > position)
            break;
        if ((zs.data_type & kAtBlockStart) != 0 && (zs.data_type & kUnusedBitsMask) == 0 && zs.total_in >= kBack &&
            std::memcmp(zs.next_in - kBack, kFlushMark, kBack) == 0)
            last = start + zs.total_in;
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR) || (zs.avail_in == 0 && inputEnded))
            break;
    }
    inflateEnd(&zs);
    std::fclose(f);
    return last;
}
