// The part of a running filter that the bed and the filter pane need: the
// bed owns its filters, restarts them when a recording starts and names them
// in its configuration; the pane lists them with their tracks, interval and
// overlap and starts, stops and deletes them. The filter worker (FILTER)
// derives from this.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class FilterBase {
public:
    // One input or output of a filter: its kind (0 = unused) and track name.
    struct Port {
        uint8_t type = 0;
        std::string track;
    };

    virtual ~FilterBase() = default;
    virtual void Start() {}
    // Ends the worker and waits for it.
    virtual void Stop() {}
    // Tells the worker to end without waiting for it (a window's Stop): it
    // ends soon after, also in the middle of a request.
    virtual void RequestStop() { Stop(); }
    // True while the worker runs.
    virtual bool IsRunning() const { return false; }
    // The filter's module name ("modname" of its description).
    virtual std::string ModuleName() const = 0;
    // The name shown to the user (the module name when it has none).
    virtual std::string DisplayName() const { return ModuleName(); }
    virtual std::vector<Port> Inputs() const { return {}; }
    virtual std::vector<Port> Outputs() const { return {}; }
    // Seconds of data per run and seconds shared by consecutive runs.
    virtual double Interval() const { return 0; }
    virtual double Overlap() const { return 0; }
    // On a bed that shows an opened file: the time selection the next run
    // goes over (set before Start; both 0 or equal: the whole file).
    double rangeStart = 0;
    double rangeEnd = 0;

    // Unique within the process, never reused: notices that may outlive the
    // filter (queued onto the user-interface thread) name it by this.
    const uint64_t id = nextId_.fetch_add(1);

private:
    inline static std::atomic<uint64_t> nextId_{1};
};
