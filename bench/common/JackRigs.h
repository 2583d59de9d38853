// The JACK benchmarks' rigs: each runs a private JACK server, and what it
// measures on it (the program, or the bridge in this process). A benchmark
// program keeps one rig at a time: the rig a benchmark asks for replaces any
// other, so an idle rig neither loads the machine under another one's figures
// nor keeps its server (and the JACK tests' lock) to the end of the program.
// A rig is kept while benchmarks in a row ask for the same one; a benchmark
// after which it should go (the last of its group, or every one whose rig runs
// in this process and so shares its state with the benchmarks after it) has
// ReleaseAfter as its teardown.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace JackRigs
{

struct Current
{
    std::string key;
    std::shared_ptr<void> rig;
};

inline Current& GetCurrent()
{
    static Current current;
    return current;
}

// The rig named `key`, made by `make` (a std::unique_ptr<Rig>) when another
// rig or none is current; the former one goes first.
template <typename Rig, typename Make>
Rig& Use(const std::string& key, Make&& make)
{
    Current& current = GetCurrent();
    if (current.key != key || !current.rig)
    {
        current.rig.reset();
        current.key = key;
        current.rig = std::shared_ptr<Rig>(std::forward<Make>(make)());
    }
    return *static_cast<Rig*>(current.rig.get());
}

// Ends the current rig, if any.
inline void Release()
{
    Current& current = GetCurrent();
    current.rig.reset();
    current.key.clear();
}

// A benchmark's teardown that ends the current rig.
template <typename State>
void ReleaseAfter(const State&)
{
    Release();
}

} // namespace JackRigs
