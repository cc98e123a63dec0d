// The part of a running filter that the bed itself needs: it owns its
// filters, restarts them when a recording starts and names them in its
// configuration. The filter worker (FILTER) derives from this.
#pragma once
#include <string>

class FilterBase {
public:
    virtual ~FilterBase() = default;
    virtual void Start() {}
    // The filter's module name ("modname" of its description).
    virtual std::string ModuleName() const = 0;
};
