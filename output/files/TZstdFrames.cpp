#include "output/files/TZstdFrames.h"

#include <pthread.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tallowmere {

namespace {

// The end of the frame that starts at begin: after the last line end within FrameBytes, or
// after the first line end past it when a line is longer.
std::size_t FrameEnd(const char* text, std::size_t begin, std::size_t size, std::size_t most) {
    if (size - begin <= most) return size;
    const char* from = text + begin;
    for (std::size_t i = most; i > 0; --i)
        if (from[i - 1] == '\n') return begin + i;
    const void* next = std::memchr(from + most, '\n', size - begin - most);
    return next ? static_cast<std::size_t>(static_cast<const char*>(next) - text) + 1 : size;
}

struct TFrame {
    const char* Text = nullptr;
    std::size_t Size = 0;
    char* Out = nullptr;  // the frame's own room in the caller's scratch
    std::size_t Room = 0;
    std::size_t Written = 0;
    const char* Error = nullptr;  // the library's message, or null
};

// One call's frames, taken one after another by the caller and the helpers.
struct TCall {
    explicit TCall(std::vector<TFrame>& frames) : Frames(frames) {}

    std::vector<TFrame>& Frames;
    std::size_t Next = 0;      // the next frame to take
    std::size_t Finished = 0;  // frames compressed (or failed)
    std::condition_variable Done;
};

}  // namespace

struct TZstdFrames::TContext {
    TContext() : Ctx(ZSTD_createCCtx()) {
        if (Ctx) {
            ZSTD_CCtx_setParameter(Ctx, ZSTD_c_compressionLevel, Level);
            // Each frame carries a checksum of its text, so that a damaged frame is told.
            ZSTD_CCtx_setParameter(Ctx, ZSTD_c_checksumFlag, 1);
            ZSTD_CCtx_setParameter(Ctx, ZSTD_c_hashLog, HashLog);
            ZSTD_CCtx_setParameter(Ctx, ZSTD_c_minMatch, MinMatch);
        }
    }
    ~TContext() { ZSTD_freeCCtx(Ctx); }
    TContext(const TContext&) = delete;
    TContext& operator=(const TContext&) = delete;

    void Compress(TFrame& frame) const {
        if (!Ctx) {
            frame.Error = "no compression context";
            return;
        }
        const std::size_t n = ZSTD_compress2(Ctx, frame.Out, frame.Room, frame.Text, frame.Size);
        if (ZSTD_isError(n)) {
            frame.Error = ZSTD_getErrorName(n);
            return;
        }
        frame.Written = n;
    }

    ZSTD_CCtx* const Ctx;
};

// The helpers of the compressed streams of one TZstdHelpers: each takes the next frame of the
// oldest call that has frames left, so that the frames of streams compressing at once are shared
// out among them.
class TZstdFrames::TPool {
  public:
    TPool() = default;
    ~TPool() {
        {
            std::lock_guard lock(FMtx);
            FEnding = true;
        }
        FWork.notify_all();
        for (std::thread& helper : FHelpers) helper.join();
    }
    TPool(const TPool&) = delete;
    TPool& operator=(const TPool&) = delete;

    // Compresses the frames with the helpers, the caller taking its share with own.
    void Run(std::vector<TFrame>& frames, const TContext& own) {
        TCall call(frames);
        std::unique_lock lock(FMtx);
        StartHelpers(std::min(frames.size() - 1, MaxHelpers()));
        FCalls.push_back(&call);
        if (frames.size() - 1 >= FHelpers.size()) {
            FWork.notify_all();
        } else {
            for (std::size_t i = 1; i < frames.size(); ++i) FWork.notify_one();
        }
        while (call.Next < frames.size()) {
            TFrame& frame = frames[call.Next++];
            if (call.Next == frames.size())
                FCalls.erase(std::find(FCalls.begin(), FCalls.end(), &call));
            lock.unlock();
            own.Compress(frame);
            lock.lock();
            ++call.Finished;
        }
        call.Done.wait(lock, [&] { return call.Finished == frames.size(); });
    }

  private:
    // Under the lock: helpers up to wanted, as far as threads can be had.
    void StartHelpers(std::size_t wanted) {
        try {
            while (FHelpers.size() < wanted) FHelpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            // No more threads: those started, or the caller alone, compress.
        }
    }

    void Help() {
        pthread_setname_np(pthread_self(), "tm-compress");  // shown by top and debuggers
        const TContext context;
        std::unique_lock lock(FMtx);
        for (;;) {
            FWork.wait(lock, [this] { return FEnding || !FCalls.empty(); });
            if (FEnding) return;
            TCall& call = *FCalls.front();
            TFrame& frame = call.Frames[call.Next++];
            if (call.Next == call.Frames.size()) FCalls.pop_front();
            lock.unlock();
            context.Compress(frame);
            lock.lock();
            // Told under the lock: the caller's call is gone as soon as it sees the count.
            if (++call.Finished == call.Frames.size()) call.Done.notify_one();
        }
    }

    std::mutex FMtx;
    std::condition_variable FWork;  // frames to take, or the end
    std::deque<TCall*> FCalls;      // calls with frames not yet taken, oldest first
    std::vector<std::thread> FHelpers;
    bool FEnding = false;
};

std::size_t TZstdFrames::MaxHelpers() {
    static const std::size_t helpers =
        std::min<std::size_t>(std::max(std::thread::hardware_concurrency(), 1u) - 1, 8);
    return helpers;
}

TZstdFrames::TZstdFrames(TZstdHelpers& helpers)
    : FPool(helpers.Join()), FOwn(std::make_unique<TContext>()) {}

TZstdFrames::~TZstdFrames() = default;

TZstdHelpers::TZstdHelpers() = default;

TZstdHelpers::~TZstdHelpers() = default;

std::shared_ptr<TZstdFrames::TPool> TZstdHelpers::Join() {
    std::lock_guard lock(FMtx);
    std::shared_ptr<TZstdFrames::TPool> pool = FPool.lock();
    if (!pool) {
        pool = std::make_shared<TZstdFrames::TPool>();
        FPool = pool;
    }
    return pool;
}

bool TZstdFrames::Compress(const char* text, std::size_t size, std::string& out) {
    std::vector<TFrame> frames;
    frames.reserve(size / FrameBytes + 1);
    std::size_t room = 0;
    for (std::size_t begin = 0; begin < size;) {
        const std::size_t end = FrameEnd(text, begin, size, FrameBytes);
        TFrame frame;
        frame.Text = text + begin;
        frame.Size = end - begin;
        frame.Room = ZSTD_compressBound(frame.Size);
        room += frame.Room;
        frames.push_back(frame);
        begin = end;
    }
    if (FScratch.size() < room) FScratch.resize(room);
    char* at = FScratch.data();
    for (TFrame& frame : frames) {
        frame.Out = at;
        at += frame.Room;
    }
    if (frames.size() > 1) {
        FPool->Run(frames, *FOwn);
    } else if (!frames.empty()) {
        FOwn->Compress(frames.front());
    }
    std::size_t written = 0;
    for (const TFrame& frame : frames) {
        if (frame.Error) {
            FError = frame.Error;
            return false;
        }
        written += frame.Written;
    }
    out.reserve(out.size() + written);
    for (const TFrame& frame : frames) out.append(frame.Out, frame.Written);
    return true;
}

}  // namespace tallowmere
