#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tiertest
{
/** A named pipe, which a reader that opens it waits on until something writes. A watcher opens it
    for writing whenever a reader waits, which lets that reader go (it then reads nothing), and
    remembers that one did. */
class PipeWatch
{
public:
    explicit PipeWatch (const juce::File& file)
        : path (file.getFullPathName().toStdString())
    {
        made = ::mkfifo (path.c_str(), 0600) == 0;
        watcher = std::thread (
            [this]
            {
                while (!done)
                {
                    const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
                    if (fd >= 0)
                    {
                        readerWaited = true;
                        ::close (fd);
                    }
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                }
            });
    }
    ~PipeWatch()
    {
        done = true;
        watcher.join();
    }

    std::string path;
    bool made = false;
    std::atomic<bool> done { false }, readerWaited { false };
    std::thread watcher;
};
} // namespace tiertest
