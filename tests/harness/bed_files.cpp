// The subcommands over the viewer's file functions: dump and edit.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "core/Cmd.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "tests/harness/Harness.h"

namespace harness {
namespace {
// Turns recordings into dump text, or into one edited file, by way of a single bed. Both
// subcommands load through LoadBedOrSay, which waits for the loading thread, so the bed is
// complete before it is printed or changed. A dump writes track by track, escaping tabs and line
// breaks so that a text can't split a field or a line. An edit applies its operations to the bed
// in memory from left to right and saves once after the last.
std::string Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// The %g formats passed here stay well below 64 characters; snprintf would cut a longer result.
std::string Number(const char* format, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

void PrintTrack(TRACK* t, FILE* out)
{
    // Held until the function returns, so the lock covers the track's fields as well as the walk
    // over its records.
    auto own = t->LockShared();
    std::fprintf(out, "TRACK\t%s\t%s\t%u\t%u\t%s\t%s\t%s\t%s\t%s\t%08X\t%u\t%s\n", Escape(t->name).c_str(),
                 Escape(t->unit).c_str(), unsigned(t->rectype), unsigned(t->recfmt), Number("%.9g", t->srate).c_str(),
                 Number("%.15g", t->gain).c_str(), Number("%.15g", t->offset).c_str(),
                 Number("%.9g", t->mindisp).c_str(), Number("%.9g", t->maxdisp).c_str(), unsigned(t->colour),
                 unsigned(t->montype), t->device ? Escape(t->device->GetName()).c_str() : "-");
    std::string value;
    for (const auto& r : t->recs) {
        // The string is reused, so without this a record of a type not handled below would print
        // the previous record's value.
        value.clear();
        switch (r->GetType()) {
        case REC_NUM: value = Number("%.9g", static_cast<const NUM&>(*r).value); break;
        case REC_WAV: {
            const auto& samples = static_cast<const WAV&>(*r).samples;
            // Samples 1, 2.5 and 3 give "1,2.5,3"; a wave without samples leaves the field empty.
            for (size_t i = 0; i < samples.size(); ++i) {
                if (i)
                    value += ',';
                value += Number("%.9g", samples[i]);
            }
            break;
        }
        case REC_STR: value = Escape(static_cast<const STR&>(*r).text); break;
        default: break;
        }
        std::fprintf(out, "REC\t%.6f\t%s\n", r->dt, value.c_str());
    }
}
}  // namespace

std::unique_ptr<DISPLAY> LoadBed(const std::vector<std::string>& paths)
{
    auto bed = std::make_unique<DISPLAY>(paths);
    bed->WaitFileThreads();
    return bed;
}

// Tracks come in the bed's own order, then those the order lacks, then the event track. With the
// order B, E, A, a further track C and E as event track, the output is B, A, C, E.
void PrintBed(DISPLAY& bed, FILE* out)
{
    std::vector<TRACK*> order = bed.GetTrackOrder();
    TRACK* ev = bed.GetEventTrack();
    std::erase(order, ev);
    for (TRACK* t : bed.GetTracks())
        if (t != ev && std::find(order.begin(), order.end(), t) == order.end())
            order.push_back(t);
    if (ev)
        order.push_back(ev);
    for (TRACK* t : order)
        PrintTrack(t, out);
}

// exitCode is written only on failure, so the caller sets it beforehand.
std::unique_ptr<DISPLAY> LoadFiles(const char* subcommand, const std::vector<std::string>& args, int& exitCode)
{
    if (args.empty()) {
        std::fprintf(stderr, "%s: no file given\n", subcommand);
        exitCode = 2;
        return nullptr;
    }
    auto bed = LoadBedOrSay(args);
    if (!bed)
        exitCode = 1;
    return bed;
}

void PrintStatus(DISPLAY& bed)
{
    DISPLAY::Status s = bed.GetStatus();
    if (!s.text.empty())
        std::fprintf(stderr, "status: %s\n", s.text.c_str());
}

// The status is printed before the check, so a failed load shows its status text too.
std::unique_ptr<DISPLAY> LoadBedOrSay(const std::vector<std::string>& paths)
{
    auto bed = LoadBed(paths);
    PrintStatus(*bed);
    if (bed->ShowsFile())
        return bed;
    std::fprintf(stderr, "load failed\n");
    return nullptr;
}

namespace {
int RunDump(const std::vector<std::string>& args)
{
    int exitCode = 0;
    auto bed = LoadFiles("dump", args, exitCode);
    if (!bed)
        return exitCode;
    PrintBed(*bed, stdout);
    // Output is buffered, so a write error such as a full disk may show only at this flush.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Operations are checked as they are reached, not up front. A wrong or failed one returns before
// SaveRange, so the edits made so far are dropped with the bed.
int RunEdit(const std::vector<std::string>& args)
{
    if (args.size() < 2) {
        std::fprintf(stderr, "edit: IN and OUT are needed\n");
        return 2;
    }
    auto bed = LoadBedOrSay({args[0]});
    if (!bed)
        return 1;
    // Both stay 0 unless a range operation sets them; the last range given wins.
    double saveFrom = 0, saveTo = 0;
    // Each operation: its name, the count of its numbers, what it does.
    for (size_t i = 2; i < args.size();) {
        const std::string& op = args[i];
        // SIZE_MAX marks an unknown name, since 0 is a valid count for undo and redo.
        size_t want = op == "crop" || op == "erase" || op == "range" ? 2
                      : op == "shift"                                ? 1
                      : op == "undo" || op == "redo"                 ? 0
                                                                     : SIZE_MAX;
        if (want == SIZE_MAX) {
            std::fprintf(stderr, "edit: unknown operation %s\n", op.c_str());
            return 2;
        }
        double v[2] = {0, 0};
        for (size_t k = 0; k < want; ++k) {
            // The bounds test comes first, so a missing number is reported instead of read past
            // the end of args.
            if (i + 1 + k >= args.size() || !ParseNumber(args[i + 1 + k], v[k])) {
                std::fprintf(stderr, "edit: %s needs %zu number(s)\n", op.c_str(), want);
                return 2;
            }
        }
        // For "crop 5 10" at i = 2 this moves to 5, the next operation's name; op refers into args
        // and stays valid.
        i += 1 + want;
        bool ok = true;
        if (op == "crop")
            ok = bed->DoCommand(std::make_unique<CMD_CROP_RANGE>(bed.get(), bed->GetTrackOrder(), v[0], v[1]));
        else if (op == "erase")
            ok = bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed.get(), bed->GetTrackOrder(), v[0], v[1]));
        else if (op == "shift")
            ok = bed->DoCommand(std::make_unique<CMD_TIME_SHIFT>(bed.get(), v[0]));
        else if (op == "undo")
            ok = bed->Undo();
        else if (op == "redo")
            ok = bed->Redo();
        else {
            // Only range gets here, as unknown names have already returned; it leaves the bed as
            // it is.
            saveFrom = v[0];
            saveTo = v[1];
        }
        if (!ok) {
            std::fprintf(stderr, "edit: %s failed (nothing to %s?)\n", op.c_str(), op.c_str());
            return 1;
        }
    }
    bool started = bed->SaveRange(args[1], saveFrom, saveTo);
    bed->WaitFileThreads();
    PrintStatus(*bed);
    // The save's outcome is read after the wait above, when its thread has finished.
    return started && !bed->SaveFailed() ? 0 : 1;
}
}  // namespace

MEDRA_HARNESS_SUBCOMMAND("dump", "dump FILE...", RunDump);
MEDRA_HARNESS_SUBCOMMAND(
    "edit", "edit IN OUT OP...  (OP: crop T1 T2 | erase T1 T2 | shift NEWSTART | undo | redo | range T1 T2)", RunEdit);

}  // namespace harness
