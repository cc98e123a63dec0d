#include "core/GZ.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ThreadGuard.h"

namespace {
// zlib's read and write calls take an unsigned length and report an int;
// larger buffers go through in pieces of this size.
constexpr size_t kMaxZlibCallBytes = 1u << 30;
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

// A file being inflated: the file, zlib's state and its input, which keeps
// the last four bytes taken in front of each new chunk so that the bytes
// just before zlib's position can be looked at.
struct GZReader::Inflater {
    FILE* file = nullptr;
    z_stream zs{};
    bool zsReady = false;
    uint64_t start = 0;
    std::vector<unsigned char> in = std::vector<unsigned char>(sizeof kFlushMark + kRawInputBytes);
    bool gzip = false;  // zlib reads the gzip wrapper (and checks its trailer)
    bool inputEnded = false;
    bool done = false;
    bool error = false, cut = false, trailer = false;
    // zlib's counters at the last block boundary it stopped at.
    uint64_t boundaryIn = UINT64_MAX, boundaryOut = 0;
    ~Inflater()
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
    lastErrno_ = 0;
    file_ = gzopen(path.c_str(), mode);
    if (!file_) {
        lastErrno_ = errno;
        return false;
    }
    sinceFlush_ = 0;
    stretchCrc_ = 0;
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
        sinceFlush_ += piece;
        stretchCrc_ = crc32(stretchCrc_, p, static_cast<unsigned>(piece));
        if (gzwrite(file_, p, static_cast<unsigned>(piece)) <= 0) {
            lastErrno_ = errno;
            return false;
        }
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
    sinceFlush_ = 0;
    stretchCrc_ = 0;
    if (file_ && gzflush(file_, Z_FULL_FLUSH) == Z_OK)
        return true;
    lastErrno_ = errno;
    return false;
}

std::string GZWriter::ErrorText(int err)
{
    switch (err) {
    case 0: return std::string();
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    default: return std::strerror(err);
    }
}

bool GZWriter::Close()
{
    if (!file_)
        return true;
    int err = Z_OK;
    gzerror(file_, &err);
    bool ok = err == Z_OK;
    // The sync flush leaves a stream that any gzip reader decompresses whole.
    if (ok && gzflush(file_, Z_SYNC_FLUSH) != Z_OK) {
        lastErrno_ = errno;
        ok = false;
    }
    if (gzclose(file_) != Z_OK) {
        if (ok)
            lastErrno_ = errno;
        ok = false;
    }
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

namespace {
// The gzip trailer: the checksum and length of the whole data.
constexpr uint64_t kGzipTrailerBytes = 8;

// The file's bytes after the ones zlib has taken so far.
template <typename Inflater>
uint64_t BytesAfter(const Inflater& f)
{
    struct stat st {};
    if (::fstat(::fileno(f.file), &st) != 0 || st.st_size < 0)
        return 0;
    const uint64_t taken = f.start + f.zs.total_in;
    return uint64_t(st.st_size) > taken ? uint64_t(st.st_size) - taken : 0;
}

// A file of several gzip members (files joined end to end, or compressed
// again in blocks) is one stream of data, as gzip reads it: when a member
// ends and the next one's header follows, zlib goes on with it, reading and
// checking it as the first. Read from a restart point, the ended member's
// trailer lies between. False (the data ends) when no member follows.
// The two magic bytes alone begin a member, as for gzip and zlib: a member
// whose header is damaged after them is damage zlib reports (and the reading
// goes on at the next restart point), not the end of the data.
template <typename Inflater>
bool StartNextMember(Inflater& f)
{
    const uint64_t skip = f.gzip ? 0 : kGzipTrailerBytes;
    const uint64_t end = f.start + f.zs.total_in + skip;
    unsigned char magic[2];
    // Mostly the next member begins in the input zlib was given and did not
    // take: it goes on from there, without a seek and a read of a whole
    // input chunk for each member (a file of many tiny members took
    // microseconds a member, seconds for a few megabytes).
    const bool buffered = f.zs.avail_in >= skip + sizeof magic;
    if (buffered)
        std::memcpy(magic, f.zs.next_in + skip, sizeof magic);
    else if (end > uint64_t(LONG_MAX) || ::pread(::fileno(f.file), magic, sizeof magic, off_t(end)) != sizeof magic)
        return false;
    if (magic[0] != 0x1F || magic[1] != 0x8B)
        return false;
    if (!buffered && std::fseek(f.file, long(end), SEEK_SET) != 0)
        return false;
    // The reset leaves the input where it is.
    if (inflateReset2(&f.zs, 15 + 16) != Z_OK)
        return false;
    if (buffered) {
        f.zs.next_in += skip;
        f.zs.avail_in -= uInt(skip);
    } else {
        f.inputEnded = false;
        f.zs.next_in = nullptr;
        f.zs.avail_in = 0;
    }
    f.start = end;
    f.gzip = true;
    f.boundaryIn = UINT64_MAX;
    f.boundaryOut = 0;
    return true;
}

// Opens the file and zlib on it at the compressed offset: with the gzip
// wrapper at 0, raw deflate data elsewhere.
template <typename Inflater>
std::unique_ptr<Inflater> StartInflater(const std::string& path, uint64_t offset, bool gzip)
{
    auto inf = std::make_unique<Inflater>();
    inf->file = std::fopen(path.c_str(), "rbe");
    if (!inf->file)
        return nullptr;
    if (offset > uint64_t(LONG_MAX) || std::fseek(inf->file, long(offset), SEEK_SET) != 0 ||
        inflateInit2(&inf->zs, gzip ? 15 + 16 : -15) != Z_OK)
        return nullptr;
    inf->zsReady = true;
    inf->gzip = gzip;
    inf->start = offset;
    return inf;
}
}  // namespace

bool GZReader::Open(const std::string& path)
{
    Close();
    inf_ = StartInflater<Inflater>(path, 0, true);
    if (inf_)
        path_ = path;
    return inf_ != nullptr;
}

bool GZReader::OpenAt(const std::string& path, uint64_t compressedOffset)
{
    Close();
    inf_ = StartInflater<Inflater>(path, compressedOffset, false);
    if (!inf_)
        return false;
    path_ = path;
    stretchStart_ = compressedOffset;
    return true;
}

void GZReader::Close()
{
    inf_.reset();
    path_.clear();
    pending_ = {};
    position_ = 0;
    damage_.clear();
    restartAhead_ = false;
    restartAt_ = 0;
    stretchStart_ = 0;
    stretchSum_ = {};
}

uint64_t GZReader::CompressedOffset() const
{
    return inf_ ? inf_->start + inf_->zs.total_in : 0;
}

bool GZReader::EndedInError() const
{
    return inf_ && inf_->error;
}

bool GZReader::EndedCut() const
{
    return inf_ && inf_->cut;
}

bool GZReader::EndedAtTrailer() const
{
    return inf_ && inf_->trailer;
}

void GZReader::PassRestart()
{
    if (!AtRestart())
        return;
    restartAhead_ = false;
    stretchStart_ = restartAt_;
    stretchSum_ = {};
}

bool GZReader::Refill()
{
    pending_ = {buffer_, 0};
    if (!inf_ || inf_->done || restartAhead_)
        return false;
    Inflater& f = *inf_;
    z_stream& zs = f.zs;
    constexpr size_t kBack = sizeof kFlushMark;
    zs.next_out = buffer_;
    zs.avail_out = static_cast<uInt>(kBufferSize);
    while (zs.avail_out > 0) {
        if (zs.avail_in == 0 && !f.inputEnded) {
            // The four bytes before the new chunk stay in front of it.
            std::memmove(f.in.data(), zs.next_in ? zs.next_in - kBack : f.in.data(), kBack);
            const size_t n = std::fread(f.in.data() + kBack, 1, kRawInputBytes, f.file);
            f.inputEnded = n == 0;
            zs.next_in = f.in.data() + kBack;
            zs.avail_in = static_cast<uInt>(n);
        }
        // Z_BLOCK: zlib stops at every block boundary, where a restart point
        // can be seen.
        const int rc = inflate(&zs, Z_BLOCK);
        if (rc == Z_STREAM_END) {
            if (StartNextMember(f))
                continue;
            f.done = true;
            // With the gzip wrapper zlib has checked the trailer: the data
            // is whole. Read from a restart point, nothing is checked: the
            // last block must end the file but for the trailer behind it,
            // and one that ends well before is a block made the last by a
            // damaged bit; the rest of the file is read past.
            if (!f.gzip && BytesAfter(f) > kGzipTrailerBytes) {
                f.error = true;
                damage_ = "the compressed data ends before the file";
            }
            break;
        }
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && !(zs.avail_in == 0 && f.inputEnded))) {
            f.done = f.error = true;
            if (rc == Z_BUF_ERROR) {
                f.cut = true;
                damage_ = "unexpected end of file";
            } else {
                damage_ = zs.msg ? zs.msg : "read error";
                // The deflate data ended whole at the file's end and its
                // trailer disagrees. Where the file goes on, a damaged bit
                // made a block the last, and what zlib took as the trailer
                // is data: damage to read past, as any other.
                f.trailer = (damage_ == "incorrect data check" || damage_ == "incorrect length check") &&
                            BytesAfter(f) <= kGzipTrailerBytes;
            }
            break;
        }
        if ((zs.data_type & kAtBlockStart) == 0)
            continue;
        // A restart point: an empty stored block (its length bytes 00 00 FF
        // FF the last taken, nothing left over of the byte, no output since
        // the boundary before).
        const bool restart = (zs.data_type & kUnusedBitsMask) == 0 && zs.total_out == f.boundaryOut &&
                             zs.total_in != f.boundaryIn && zs.total_in >= kBack &&
                             std::memcmp(zs.next_in - kBack, kFlushMark, kBack) == 0;
        f.boundaryIn = zs.total_in;
        f.boundaryOut = zs.total_out;
        if (restart) {
            restartAhead_ = true;
            restartAt_ = f.start + zs.total_in;
            break;
        }
    }
    const size_t got = kBufferSize - zs.avail_out;
    stretchSum_.Add(buffer_, got);
    position_ += got;
    pending_.unread = got;
    return got > 0;
}

size_t GZReader::ReadSlow(void* dest, size_t n, bool inStretch)
{
    if (!dest)
        return 0;
    auto* out = static_cast<unsigned char*>(dest);
    size_t done = 0;
    while (done < n) {
        done += pending_.Take(out + done, n - done);
        if (done == n)
            return n;
        if (AtRestart()) {
            if (inStretch)
                return done;
            PassRestart();
        }
        if (!Refill() && !restartAhead_)
            return done;
    }
    return done;
}

bool GZReader::Skip(uint64_t n)
{
    n -= pending_.Take(nullptr, size_t(n));
    while (n > 0) {
        if (AtRestart())
            PassRestart();
        if (!Refill() && !restartAhead_)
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
    stretchStart_ = compressedOffset;
    Start();
    return true;
}

void GZReadAhead::Start()
{
    stop_ = false;
    failed_ = false;
    failure_.clear();
    // What escapes a piece ends the data as damage the reader reports
    // (EndAfterFailure): caught here, not logged as a failed thread.
    worker_ = GuardedThread("reading ahead", [this] {
        std::string why;
        if (!RunCaught([this] { Run(); }, &why))
            EndAfterFailure(why);
    });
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
    endError_ = endCut_ = endTrailer_ = endFailure_ = false;
    passed_ = false;
    stretchStart_ = 0;
}

void GZReadAhead::Run()
{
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
        if (pieceForTests)
            pieceForTests();
        p.bytes.resize(kPieceBytes);
        // A piece never crosses a restart point: the reader learns
        // where each stretch ends.
        p.size = inner_.ReadInStretch(p.bytes.data(), kPieceBytes);
        p.restart = inner_.AtRestart();
        p.sum = inner_.StretchSum();
        if (p.restart) {
            inner_.PassRestart();
            p.restartAt = inner_.StretchStart();
        }
        p.position = inner_.Position();
        p.offset = inner_.CompressedOffset();
        p.damage = inner_.Damage();
        last = p.last = p.size < kPieceBytes && !p.restart;
        if (last) {
            p.error = inner_.EndedInError();
            p.cut = inner_.EndedCut();
            p.trailer = inner_.EndedAtTrailer();
        }
        {
            std::lock_guard l(mutex_);
            ready_.push_back(std::move(p));
        }
        changed_.notify_all();
    }
}

void GZReadAhead::EndAfterFailure(const std::string& why) noexcept
{
    // Memory for a piece or a rescue ran out, or anything else escaped: the
    // data ends here, as damage the reader reports, and the reading thread
    // takes that end instead of waiting for a piece that will not come.
    const uint64_t at = inner_.Position();
    {
        std::lock_guard l(mutex_);
        failed_ = true;
        failedAt_ = at;
        try {
            failure_ = "the file could not be read further: " + why;
        } catch (...) {
        }
    }
    changed_.notify_all();
}

bool GZReadAhead::NextPiece()
{
    if (ended_ || !worker_.joinable())
        return false;
    {
        std::unique_lock l(mutex_);
        if (current_.bytes.capacity() != 0)
            spare_.push_back(std::move(current_.bytes));
        changed_.wait(l, [&] { return !ready_.empty() || failed_; });
        if (!ready_.empty()) {
            current_ = std::move(ready_.front());
            ready_.pop_front();
        } else {
            current_ = Piece{};
            current_.position = failedAt_;
            current_.offset = offset_;
            current_.damage = failure_.empty() ? "the file could not be read further" : failure_;
            current_.last = current_.error = true;
            endFailure_ = true;
        }
    }
    changed_.notify_all();
    pending_ = {current_.bytes.data(), current_.size};
    passed_ = false;
    position_ = current_.position;
    offset_ = current_.offset;
    if (!current_.damage.empty())
        damage_ = current_.damage;
    if (current_.last) {
        ended_ = true;
        endError_ = current_.error;
        endCut_ = current_.cut;
        endTrailer_ = current_.trailer;
    }
    return pending_.unread > 0 || current_.restart;
}

void GZReadAhead::PassRestart()
{
    if (!AtRestart())
        return;
    passed_ = true;
    stretchStart_ = current_.restartAt;
}

size_t GZReadAhead::ReadSlow(void* dest, size_t n, bool inStretch)
{
    if (!dest)
        return 0;
    auto* out = static_cast<unsigned char*>(dest);
    size_t done = 0;
    while (done < n) {
        if (pending_.unread == 0) {
            if (AtRestart()) {
                if (inStretch)
                    return done;
                PassRestart();
            }
            if (!NextPiece())
                return done;
        }
        done += pending_.Take(out + done, n - done);
    }
    return done;
}

bool GZReadAhead::Skip(uint64_t n)
{
    while (n > 0) {
        if (pending_.unread == 0) {
            if (AtRestart())
                PassRestart();
            if (!NextPiece())
                return false;
        }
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
    GZReader r;
    if (!(start == 0 ? r.Open(path) : r.OpenAt(path, start)))
        return start;
    // Stretch by stretch, while the restart point at a stretch's end lies
    // at or before the position.
    uint64_t last = start, at = 0;
    std::vector<unsigned char> buf(GZReader::kBufferSize);
    for (;;) {
        const size_t n = r.ReadInStretch(buf.data(), buf.size());
        at += n;
        if (at > position)
            break;
        if (r.AtRestart()) {
            r.PassRestart();
            last = r.StretchStart();
        } else if (n == 0) {
            break;
        }
    }
    return last;
}

// ---------------------------------------------------------------- GZRestartFinder

namespace {
// Compressed bytes the finder reads at a time.
constexpr size_t kFinderWindowBytes = size_t(64) << 10;
// Compressed bytes a look at a candidate takes in at a time.
constexpr size_t kPeekStepBytes = 256;
}  // namespace

GZRestartFinder::~GZRestartFinder()
{
    if (zsReady_)
        inflateEnd(&zs_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool GZRestartFinder::Open(const std::string& path)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    windowSize_ = 0;
    windowStart_ = 0;
    window_.resize(kFinderWindowBytes + sizeof kFlushMark);
    return fd_ >= 0;
}

uint64_t GZRestartFinder::Next(uint64_t from)
{
    if (fd_ < 0)
        return UINT64_MAX;
    // The window is reused when `from` lies in it; else it starts at `from`.
    if (from < windowStart_ || from > windowStart_ + windowSize_) {
        windowStart_ = from;
        windowSize_ = 0;
    }
    for (;;) {
        const size_t skip = size_t(from - windowStart_);
        const auto begin = window_.begin() + long(skip), end = window_.begin() + long(windowSize_);
        const auto at = std::search(begin, end, std::begin(kFlushMark), std::end(kFlushMark));
        if (at != end)
            return windowStart_ + uint64_t(at - window_.begin()) + sizeof kFlushMark;
        // The last three bytes stay: a mark may start in them. Nothing
        // before `from` is looked at again.
        const size_t keep = std::min<size_t>(sizeof kFlushMark - 1, windowSize_ - skip);
        std::memmove(window_.data(), window_.data() + windowSize_ - keep, keep);
        windowStart_ += windowSize_ - keep;
        windowSize_ = keep;
        from = windowStart_;
        const ssize_t n = ::pread(fd_, window_.data() + keep, kFinderWindowBytes, off_t(windowStart_ + keep));
        if (n <= 0)
            return UINT64_MAX;
        windowSize_ += size_t(n);
    }
}

size_t GZRestartFinder::ReadAt(unsigned char* dest, size_t n, uint64_t at)
{
    // What the window holds is copied from it (the candidates looked at lie
    // in it, mostly with the bytes after them); the rest is read.
    size_t done = 0;
    if (at >= windowStart_ && at < windowStart_ + windowSize_) {
        done = std::min<size_t>(n, size_t(windowStart_ + windowSize_ - at));
        std::memcpy(dest, window_.data() + (at - windowStart_), done);
    }
    if (done < n) {
        const ssize_t got = ::pread(fd_, dest + done, n - done, off_t(at + done));
        if (got > 0)
            done += size_t(got);
    }
    return done;
}

size_t GZRestartFinder::Peek(uint64_t at, unsigned char* out, size_t want)
{
    if (fd_ < 0 || want == 0)
        return 0;
    if (!zsReady_) {
        if (inflateInit2(&zs_, -15) != Z_OK)
            return 0;
        zsReady_ = true;
    } else if (inflateReset2(&zs_, -15) != Z_OK) {
        return 0;
    }
    unsigned char in[kMaxPeekInput];
    size_t taken = 0;
    uint64_t boundaryIn = UINT64_MAX, boundaryOut = 0;
    zs_.next_out = out;
    zs_.avail_out = static_cast<uInt>(want);
    zs_.avail_in = 0;
    while (zs_.avail_out > 0) {
        if (zs_.avail_in == 0) {
            if (taken == kMaxPeekInput)
                break;
            const size_t n = ReadAt(in + taken, std::min(kPeekStepBytes, kMaxPeekInput - taken), at + taken);
            if (n == 0)
                break;
            zs_.next_in = in + taken;
            zs_.avail_in = static_cast<uInt>(n);
            taken += size_t(n);
        }
        const int rc = inflate(&zs_, Z_BLOCK);
        if (rc != Z_OK)
            break;
        if ((zs_.data_type & kAtBlockStart) == 0)
            continue;
        // A restart point (as GZReader::Refill tells one) ends the look.
        const bool restart = (zs_.data_type & kUnusedBitsMask) == 0 && zs_.total_out == boundaryOut &&
                             zs_.total_in != boundaryIn && zs_.total_in >= sizeof kFlushMark &&
                             std::memcmp(zs_.next_in - sizeof kFlushMark, kFlushMark, sizeof kFlushMark) == 0;
        boundaryIn = zs_.total_in;
        boundaryOut = zs_.total_out;
        if (restart)
            break;
    }
    return want - zs_.avail_out;
}
