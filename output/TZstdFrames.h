// Text compressed as a sequence of independent zstd frames, each of whole lines and at most
// FrameBytes of text, so that a file cut anywhere (a crash, or a reader while the writer still
// writes) gives every complete frame's lines to zstdcat. The frames of one call are compressed
// side by side when there are several: one stream at millions of rows a second makes more text
// than one core compresses.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallowmere {

class TZstdFrames {
  public:
    // helpers: threads that compress beside the caller, started when a call first has more
    // than one frame.
    explicit TZstdFrames(std::size_t helpers = DefaultHelpers);
    ~TZstdFrames();
    TZstdFrames(const TZstdFrames&) = delete;
    TZstdFrames& operator=(const TZstdFrames&) = delete;

    // Appends to out the frames of text, which ends with a line end (a line longer than
    // FrameBytes is a frame of its own). False, with out as it was and the library's message
    // in Error, when compressing failed.
    bool Compress(const char* text, std::size_t size, std::string& out);
    const std::string& Error() const { return FError; }

    // Small frames cost the fast level almost nothing in size: it tunes itself to the input.
    static constexpr std::size_t FrameBytes = 256 * 1024;
    static constexpr int Level = 1;
    static constexpr std::size_t DefaultHelpers = 3;

  private:
    struct TFrame {
        const char* Text = nullptr;
        std::size_t Size = 0;
        std::string Out;
        bool Ok = false;
        std::string Error;
    };
    struct TContext;

    static void CompressFrame(TContext& context, TFrame& frame);
    void StartHelpers();
    void Help();

    const std::size_t FMaxHelpers;
    std::unique_ptr<TContext> FOwn;  // the caller's
    std::string FError;

    std::mutex FMtx;
    std::condition_variable FWork;  // frames to take, or the end
    std::condition_variable FDone;  // a frame was finished
    std::vector<TFrame>* FFrames = nullptr;
    std::size_t FNext = 0;      // the next frame to take
    std::size_t FFinished = 0;  // frames finished of this call
    bool FEnding = false;
    std::vector<std::thread> FHelpers;
};

}  // namespace tallowmere
