#pragma once

#include <functional>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace tier
{
/** Asked by the long stages of a sample's analysis (between stages, and every few thousand frames
    while the pitch-shift bank is made) whether whoever started it still wants the record: true
    ends the analysis early with AnalysisStopped. Called on the analysing thread and on the bank's
    worker threads, so it must be safe from any thread. An empty one never stops. */
using StopRequest = std::function<bool()>;

/** Thrown out of an analysis stopped on request; the loaders turn it into an empty result. */
struct AnalysisStopped
{
};

/** Throws AnalysisStopped when stop asks for it. */
inline void stopIfRequested (const StopRequest& stop)
{
    if (stop && stop())
        throw AnalysisStopped {};
}

/** Called first in a catch (...) block on a thread that may be ended by force (a pool thread
    whose job outlived its wait): such a thread unwinds with an exception that every handler must
    let through, or the whole process ends. */
inline void rethrowThreadCancellation()
{
#if defined(__GLIBCXX__)
    try
    {
        throw;
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
    }
#endif
}
} // namespace tier
