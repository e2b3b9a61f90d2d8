// Text compressed as a sequence of independent zstd frames, each of whole lines and at most
// FrameBytes of text, so that a file cut anywhere (a crash, or a reader while the writer still
// writes) gives every complete frame's lines to zstdcat. The frames of one call are compressed
// side by side: one stream at millions of rows a second makes more text than one core
// compresses. The threads that help are those of a TZstdHelpers, shared by every compressed
// stream of its owner.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace tallowmere {

class TZstdHelpers;

class TZstdFrames {
  public:
    explicit TZstdFrames(TZstdHelpers& helpers);
    ~TZstdFrames();
    TZstdFrames(const TZstdFrames&) = delete;
    TZstdFrames& operator=(const TZstdFrames&) = delete;

    // Appends to out the frames of text, which ends with a line end (a line longer than
    // FrameBytes is a frame of its own). False, with out as it was and the library's message
    // in Error, when compressing failed.
    bool Compress(const char* text, std::size_t size, std::string& out);
    const std::string& Error() const { return FError; }

    // Small frames cost the fast level nothing in size (it tunes itself to the input, and the
    // smaller tables suit the short matches of flow lines) and give a batch of 10,000 lines a
    // dozen frames to compress at once.
    static constexpr std::size_t FrameBytes = 128 * 1024;
    static constexpr int Level = 1;
    // Level 1 with a smaller match table and matches of 7 bytes or more: the short matches the
    // default finds among random-looking numbers cost time and save nothing. A sixth faster on
    // lines of random values, the slowest to compress; slower on very regular lines, which
    // compress several times faster anyway; a little smaller than zstd -1 on both.
    static constexpr int HashLog = 11;
    static constexpr int MinMatch = 7;
    // The most threads that compress beside the callers: one fewer than the cores, at most 8.
    static std::size_t MaxHelpers();

  private:
    friend class TZstdHelpers;
    struct TContext;
    class TPool;

    const std::shared_ptr<TPool> FPool;
    const std::unique_ptr<TContext> FOwn;  // the caller's
    std::string FScratch;                  // room for each frame's output, reused from call to call
    std::string FError;
};

// The threads that compress beside the callers of every TZstdFrames made with it: started as
// calls first need them (TZstdFrames::MaxHelpers at the most) and ended with the last of those
// TZstdFrames. Its owner (the output router) frees its streams before it.
class TZstdHelpers {
  public:
    TZstdHelpers();
    ~TZstdHelpers();
    TZstdHelpers(const TZstdHelpers&) = delete;
    TZstdHelpers& operator=(const TZstdHelpers&) = delete;

  private:
    friend class TZstdFrames;
    // The threads running now, or new ones when none run.
    std::shared_ptr<TZstdFrames::TPool> Join();

    std::mutex FMtx;
    std::weak_ptr<TZstdFrames::TPool> FPool;
};

}  // namespace tallowmere
