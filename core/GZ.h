// Gzip file streams. A recording file is one gzip stream: every packet goes
// through a GZWriter, and the parsers read it back through a GZReader whose
// own buffer lets them pull one- to eight-byte fields without a zlib call each.
//
// Neither class locks: a bed writes only under its writer mutex, and a reader
// belongs to the one thread that reads the file. GZReadAhead runs a GZReader
// on a thread of its own, ahead of the one thread that reads from it.
#pragma once
#include "platform/Thread.h"
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Decompressed bytes a reader holds and has not handed over yet.
struct GZPending {
    const unsigned char* next = nullptr;
    size_t unread = 0;
    // Copies up to n of them to dest (drops them without one) and gives how many.
    size_t Take(void* dest, size_t n)
    {
        const size_t k = n < unread ? n : unread;
        if (dest && k != 0)
            std::memcpy(dest, next, k);
        next += k;
        unread -= k;
        return k;
    }
};

// What both gzip readers (GZReader, and GZReadAhead running one on a thread
// of its own) give the parsers. The contract:
// - Read(dest, n) copies up to n decompressed bytes and gives how many; a
//   short count is the end of the data, a cut or damage (EndedInError,
//   EndedCut, EndedAtTrailer and Damage tell which). Reads go on across
//   restart points. No destination gives 0.
// - ReadInStretch(dest, n) is Read within the current stretch (from the start
//   or a restart point to the next one): it stops short at the stretch's
//   end; AtRestart then tells that a restart point (not the end of the data)
//   ended it, PassRestart goes on into the next stretch, and StretchStart
//   gives the compressed offset the current stretch began at (0 for the
//   first, the OpenAt offset after an OpenAt).
// - Skip(n) discards n bytes; false when the data ended before.
// - Position counts the decompressed bytes taken from the file (delivered or
//   held), CompressedOffset the compressed bytes zlib read for them.
// Both readers keep what they inflated and did not hand over yet in one
// GZPending, so the common case of a read (the bytes are there) is one
// inline copy here; the rest goes to the reader's ReadSlow.
class GZSource {
public:
    // Decompressed bytes taken from the file but not read yet: Position less
    // this is where the reading stands.
    size_t Unread() const { return pending_.unread; }
    size_t Read(void* dest, size_t n)
    {
        if (n <= pending_.unread && dest)
            return pending_.Take(dest, n);
        return ReadSlow(dest, n, false);
    }
    size_t ReadInStretch(void* dest, size_t n)
    {
        if (n <= pending_.unread && dest)
            return pending_.Take(dest, n);
        return ReadSlow(dest, n, true);
    }

protected:
    GZSource() = default;
    ~GZSource() = default;
    // Reads when the pending bytes do not hold all n; within the stretch or on.
    virtual size_t ReadSlow(void* dest, size_t n, bool inStretch) = 0;

    GZPending pending_;
};

class GZWriter {
public:
    GZWriter() = default;
    virtual ~GZWriter();
    GZWriter(const GZWriter&) = delete;
    GZWriter& operator=(const GZWriter&) = delete;

    // Closes any open file, then opens the path for writing at compression
    // level 1 (chosen for speed while recording continuously). An existing
    // file is truncated and starts over, unless failIfExists is set: then an
    // existing file is left alone and the open fails. True when a file is open.
    bool Open(const std::string& path, bool failIfExists = false);

    // One gzip write of the whole buffer; an empty buffer is true without
    // writing. False when the write failed (not retried; the file stays open).
    bool Write(const void* data, size_t size);
    bool Write(std::span<const uint8_t> bytes) { return Write(bytes.data(), bytes.size()); }

    // The u32 byte length, then the bytes. The caller converts the text to
    // UTF-8 first. False when a write fails or the text is longer than a u32.
    bool WriteString(std::string_view text);

    // Single numbers, written as gzip writes of their byte size in the file's
    // little-endian order.
    bool WriteByte(uint8_t v)
    {
        ++sinceFlush_;
        stretchCrc_ = crc32(stretchCrc_, &v, 1);
        if (file_ && gzputc(file_, v) != -1)
            return true;
        lastErrno_ = errno;
        return false;
    }
    bool WriteU16(uint16_t v) { return WriteNumber(v); }
    bool WriteU32(uint32_t v) { return WriteNumber(v); }
    bool WriteI32(int32_t v) { return WriteNumber(v); }
    bool WriteF32(float v) { return WriteNumber(v); }
    bool WriteF64(double v) { return WriteNumber(v); }

    // Full flush: a file cut off by a crash can be read up to here, and
    // the compressed stream gets a restart point (an empty stored block,
    // bytes 00 00 FF FF, after which no data refers back): a reader that
    // meets damage before it can inflate again from here. Call it between
    // whole packets. The stream stays one ordinary gzip stream.
    bool Flush();
    // Uncompressed bytes written since the last Flush (or the open), and
    // their CRC-32 (zlib's crc32, as gzip's trailer has it).
    uint64_t SinceFlush() const { return sinceFlush_; }
    uint32_t StretchCrc() const { return stretchCrc_; }

    // When the file is open and has no pending error: a sync flush; then the
    // file is closed and the path emptied. Nothing happens on a closed writer.
    // False when the flush or the close reported an error (e.g. a full disk).
    bool Close();

    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    // Why the last write, flush or close failed, as the system said it
    // ("the disk is full" for ENOSPC); empty when none failed or the system
    // gave no reason. Kept after Close, cleared by Open.
    std::string FailureText() const { return ErrorText(lastErrno_); }
    static std::string ErrorText(int err);
    // The open handle (nullptr when closed), for writers that need zlib itself.
    gzFile Handle() const { return file_; }

private:
    bool WriteRaw(const void* data, unsigned size)
    {
        sinceFlush_ += size;
        stretchCrc_ = crc32(stretchCrc_, static_cast<const Bytef*>(data), size);
        if (file_ && gzwrite(file_, data, size) > 0)
            return true;
        lastErrno_ = errno;
        return false;
    }
    template <typename T>
    bool WriteNumber(T v)
    {
        if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
            unsigned char b[sizeof(T)];
            std::memcpy(b, &v, sizeof(T));
            for (size_t i = 0; i < sizeof(T) / 2; ++i)
                std::swap(b[i], b[sizeof(T) - 1 - i]);
            return WriteRaw(b, sizeof(T));
        } else {
            return WriteRaw(&v, sizeof(T));
        }
    }

    gzFile file_ = nullptr;
    std::string path_;
    uint64_t sinceFlush_ = 0;
    uint32_t stretchCrc_ = 0;
    int lastErrno_ = 0;
};

// The decompressed bytes of a stretch read so far: how many, and their CRC-32.
struct GZStretchSum {
    uint64_t bytes = 0;
    uint32_t crc = 0;
    void Add(const unsigned char* p, size_t n)
    {
        bytes += n;
        while (n > 0) {
            const unsigned piece = n > (1u << 30) ? (1u << 30) : unsigned(n);
            crc = crc32(crc, p, piece);
            p += piece;
            n -= piece;
        }
    }
};

class GZReader final : public GZSource {
public:
    static constexpr size_t kBufferSize = 16384;

    GZReader();
    virtual ~GZReader();
    GZReader(const GZReader&) = delete;
    GZReader& operator=(const GZReader&) = delete;

    // Opens the gzip file at the path for reading (closing any file opened
    // before). The buffer starts empty. False when the file cannot be opened.
    bool Open(const std::string& path);
    // Opens the path to inflate raw deflate data from a restart point at the
    // compressed offset (GZRestartCandidate), without the gzip header; the
    // data ends at the end of its deflate stream (the trailer is not checked:
    // it covers bytes before the restart point too).
    bool OpenAt(const std::string& path, uint64_t compressedOffset);
    void Close();

    // Read and ReadInStretch (GZSource): every byte decompressed before a
    // damaged spot is delivered. A stretch ends at a restart point, a full
    // flush where the writer had written whole packets.
    bool AtRestart() const { return pending_.unread == 0 && restartAhead_; }
    void PassRestart();
    // The compressed offset of the restart point the current stretch began
    // at: 0 for the first stretch, the OpenAt offset after an OpenAt.
    uint64_t StretchStart() const { return stretchStart_; }
    // What the current stretch inflated so far (from its restart point, or
    // the start); at a restart point (before PassRestart) and at the end of
    // the data, the whole stretch.
    const GZStretchSum& StretchSum() const { return stretchSum_; }

    // Discards n bytes of the decompressed stream. False when the data ends
    // before n bytes (then everything up to the end is discarded) or on error.
    bool Skip(uint64_t n);

    bool IsOpen() const { return inf_ != nullptr; }
    const std::string& Path() const { return path_; }
    // Compressed bytes of the file read up to here (from its start, also
    // when opened at an offset).
    uint64_t CompressedOffset() const;
    // Whether the data ended with an error (damage or a cut), which a clean
    // end of the stream does not.
    bool EndedInError() const;
    // Whether the data ended because the file was cut short (a crash, a full
    // disk): everything before was inflated intact.
    bool EndedCut() const;
    // Whether only the gzip trailer (the checksum or length of the whole
    // stream) disagreed: the deflate data itself ended whole.
    bool EndedAtTrailer() const;
    // Decompressed bytes taken from the file so far (delivered or buffered).
    uint64_t Position() const { return position_; }
    // zlib's description of the damage that ended the data; empty while none
    // was met.
    const std::string& Damage() const { return damage_; }

private:
    size_t ReadSlow(void* dest, size_t n, bool inStretch) override;
    // Inflates up to kBufferSize bytes into the buffer, stopping at a restart
    // point; false when nothing came (the end, or a restart point reached).
    bool Refill();

    struct Inflater;
    std::unique_ptr<Inflater> inf_;

    uint64_t position_ = 0;
    std::string damage_;
    // The buffer ends at a restart point (at its compressed offset restartAt_).
    bool restartAhead_ = false;
    uint64_t restartAt_ = 0;
    uint64_t stretchStart_ = 0;
    GZStretchSum stretchSum_;

    std::string path_;
    unsigned char buffer_[kBufferSize];  // holds the pending bytes
};

// A gzip file decompressed on a thread of its own, a few pieces ahead of the
// thread that reads it: a parser works on one piece while zlib fills the
// next (opening a recording spent about as long in zlib as in everything
// else together, and on a busy machine the two threads also get two shares
// of the processors). At most kAheadPieces pieces wait, so memory stays
// bounded whatever the file holds. Read and Skip behave as GZReader's;
// Position, Damage and the rest tell about the pieces handed over so far.
// One thread reads; Open and Close belong to it too.
class GZReadAhead final : public GZSource {
public:
    static constexpr size_t kPieceBytes = size_t(64) << 10;
    static constexpr size_t kAheadPieces = 16;

    GZReadAhead() = default;
    ~GZReadAhead();
    GZReadAhead(const GZReadAhead&) = delete;
    GZReadAhead& operator=(const GZReadAhead&) = delete;

    // Tests only: called by the decompressing thread before each piece (one
    // that throws stands for a failure of that piece).
    static inline std::function<void()> pieceForTests;

    // Opens the path (closing any file opened before) and starts
    // decompressing. False, with errno from the open, when it cannot be opened.
    bool Open(const std::string& path);
    // Stops the decompressing thread and closes the file.
    void Close();

    bool Skip(uint64_t n);
    // Reading within the stretch between two restart points, as GZReader's.
    bool AtRestart() const { return pending_.unread == 0 && current_.restart && !passed_; }
    // At a restart point: the compressed offset the stretch after it begins at.
    uint64_t RestartAt() const { return current_.restartAt; }
    void PassRestart();
    uint64_t StretchStart() const { return stretchStart_; }
    // At a restart point (before PassRestart), and once the data ended: the
    // whole stretch that ends there, as GZReader::StretchSum.
    const GZStretchSum& StretchSum() const { return current_.sum; }

    // Like Open, from a restart point at the compressed offset (GZReader::OpenAt).
    bool OpenAt(const std::string& path, uint64_t compressedOffset);

    // Decompressed bytes taken from the file for the pieces handed over
    // (delivered or buffered), as GZReader::Position.
    uint64_t Position() const { return position_; }
    // Compressed bytes zlib had read for them (gzoffset).
    uint64_t CompressedOffset() const { return offset_; }
    // The damage met up to the pieces handed over; empty while none.
    const std::string& Damage() const { return damage_; }
    // Once a read came short: whether zlib ended the data with an error
    // (gzerror), which a clean end of the stream does not.
    bool EndedInError() const { return endError_; }
    bool EndedCut() const { return endCut_; }
    bool EndedAtTrailer() const { return endTrailer_; }
    // Whether the data ended because the decompressing thread failed (memory
    // ran out): the file itself showed no damage there.
    bool EndedInFailure() const { return endFailure_; }

private:
    void Start();
    struct Piece {
        std::vector<unsigned char> bytes;
        size_t size = 0;
        uint64_t position = 0;
        uint64_t offset = 0;
        std::string damage;
        bool last = false;  // the data ends with this piece
        bool error = false, cut = false, trailer = false;
        // The piece ends at a restart point, at this compressed offset.
        bool restart = false;
        uint64_t restartAt = 0;
        // The stretch up to the piece's end (set on a piece that ends at a
        // restart point or ends the data).
        GZStretchSum sum;
    };
    // The decompressing thread.
    void Run();
    // What escaped Run ends the data there, as damage.
    void EndAfterFailure(const std::string& why) noexcept;
    // Hands the current piece back and waits for the next; false at the end.
    bool NextPiece();
    size_t ReadSlow(void* dest, size_t n, bool inStretch) override;

    GZReader inner_;  // the decompressing thread's while it runs
    GuardedThread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> ready_;
    std::vector<std::vector<unsigned char>> spare_;
    bool stop_ = false;
    // Set when the decompressing thread ended on a failure: no piece follows.
    bool failed_ = false;
    std::string failure_;
    uint64_t failedAt_ = 0;

    // The reading thread's.
    Piece current_;  // holds the pending bytes
    bool ended_ = false;
    uint64_t position_ = 0;
    uint64_t offset_ = 0;
    std::string damage_;
    bool endError_ = false, endCut_ = false, endTrailer_ = false, endFailure_ = false;
    bool passed_ = false;  // the restart point ending the current piece was passed
    uint64_t stretchStart_ = 0;
};

// Restart points of a gzip file: where a full flush left the compressed
// stream byte-aligned after an empty stored block (00 00 FF FF) with nothing
// after it referring back, so that raw inflation can start there.

// The compressed offset just after the first 00 00 FF FF at or after `from`;
// UINT64_MAX when there is none. Such bytes may also lie inside data, and a
// sync flush leaves the same bytes without resetting the dictionary: what
// inflates from a candidate must be checked by its reader.
uint64_t GZRestartCandidate(const std::string& path, uint64_t from);

// The same search made step after step over one file, each step going on
// where the last ended (the bytes already looked at are not read again),
// with a look at what inflates from each candidate: finding every candidate
// after a point costs time linear in the bytes passed, whatever they hold.
class GZRestartFinder {
public:
    GZRestartFinder() = default;
    ~GZRestartFinder();
    GZRestartFinder(const GZRestartFinder&) = delete;
    GZRestartFinder& operator=(const GZRestartFinder&) = delete;

    bool Open(const std::string& path);
    // The compressed offset just after the first 00 00 FF FF at or after
    // `from`; UINT64_MAX when there is none.
    uint64_t Next(uint64_t from);
    // Inflates raw deflate data from the candidate at `at` into out, at most
    // `want` bytes; stops at a restart point, an error, the end of the data,
    // or after kMaxPeekInput compressed bytes. Gives the bytes inflated.
    size_t Peek(uint64_t at, unsigned char* out, size_t want);
    // Compressed bytes one Peek reads at most: a real restart point gives
    // its first bytes of data from the block header right after it (a few
    // hundred bytes at most).
    static constexpr size_t kMaxPeekInput = 4096;

private:
    // Up to n compressed bytes from the offset; gives how many.
    size_t ReadAt(unsigned char* dest, size_t n, uint64_t at);

    int fd_ = -1;
    std::vector<unsigned char> window_;
    uint64_t windowStart_ = 0;
    size_t windowSize_ = 0;
    z_stream zs_{};
    bool zsReady_ = false;
};

// Inflates the file from `start` (0: the gzip stream with its header; else
// a restart point) and gives the compressed offset of the last flush point
// passed whose decompressed position (counted from `start`) is at most
// `position`; `start` when none was passed.
uint64_t GZLastFlushPoint(const std::string& path, uint64_t start, uint64_t position);
