#include "output/TZstdFrames.h"

#include <pthread.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace tallowmere {

namespace {

// A wait that is woken by its condition, and looks again after this in any case.
constexpr auto LookAgain = std::chrono::milliseconds(100);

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

}  // namespace

struct TZstdFrames::TContext {
    TContext() : Ctx(ZSTD_createCCtx()) {
        if (Ctx) {
            ZSTD_CCtx_setParameter(Ctx, ZSTD_c_compressionLevel, Level);
            // Each frame carries a checksum of its text, so that a damaged frame is told.
            ZSTD_CCtx_setParameter(Ctx, ZSTD_c_checksumFlag, 1);
        }
    }
    ~TContext() { ZSTD_freeCCtx(Ctx); }
    TContext(const TContext&) = delete;
    TContext& operator=(const TContext&) = delete;

    ZSTD_CCtx* const Ctx;
};

TZstdFrames::TZstdFrames(std::size_t helpers)
    : FMaxHelpers(helpers), FOwn(std::make_unique<TContext>()) {}

TZstdFrames::~TZstdFrames() {
    {
        std::lock_guard lock(FMtx);
        FEnding = true;
    }
    FWork.notify_all();
    for (std::thread& helper : FHelpers) helper.join();
}

void TZstdFrames::CompressFrame(TContext& context, TFrame& frame) {
    if (!context.Ctx) {
        frame.Error = "no compression context";
        return;
    }
    frame.Out.resize(ZSTD_compressBound(frame.Size));
    const std::size_t n =
        ZSTD_compress2(context.Ctx, frame.Out.data(), frame.Out.size(), frame.Text, frame.Size);
    if (ZSTD_isError(n)) {
        frame.Error = ZSTD_getErrorName(n);
        return;
    }
    frame.Out.resize(n);
    frame.Ok = true;
}

bool TZstdFrames::Compress(const char* text, std::size_t size, std::string& out) {
    std::vector<TFrame> frames;
    for (std::size_t begin = 0; begin < size;) {
        const std::size_t end = FrameEnd(text, begin, size, FrameBytes);
        frames.push_back(TFrame{text + begin, end - begin, {}, false, {}});
        begin = end;
    }
    if (frames.size() > 1 && FHelpers.empty()) StartHelpers();
    if (frames.size() > 1 && !FHelpers.empty()) {
        std::unique_lock lock(FMtx);
        FFrames = &frames;
        FNext = 0;
        FFinished = 0;
        FWork.notify_all();
        while (FNext < frames.size()) {
            TFrame& frame = frames[FNext++];
            lock.unlock();
            CompressFrame(*FOwn, frame);
            lock.lock();
            ++FFinished;
        }
        while (FFinished < frames.size()) FDone.wait_for(lock, LookAgain);
        FFrames = nullptr;
    } else {
        for (TFrame& frame : frames) CompressFrame(*FOwn, frame);
    }
    const auto failed =
        std::find_if(frames.begin(), frames.end(), [](const TFrame& f) { return !f.Ok; });
    if (failed != frames.end()) {
        FError = failed->Error;
        return false;
    }
    for (const TFrame& frame : frames) out += frame.Out;
    return true;
}

void TZstdFrames::StartHelpers() {
    try {
        for (std::size_t i = FHelpers.size(); i < FMaxHelpers; ++i)
            FHelpers.emplace_back([this] { Help(); });
    } catch (const std::system_error&) {
        // No more threads: those started, or the caller alone, compress.
    }
}

void TZstdFrames::Help() {
    pthread_setname_np(pthread_self(), "tm-compress");  // shown by top and debuggers
    TContext context;
    std::unique_lock lock(FMtx);
    for (;;) {
        if (FEnding) return;
        if (!FFrames || FNext >= FFrames->size()) {
            FWork.wait_for(lock, LookAgain);
            continue;
        }
        TFrame& frame = (*FFrames)[FNext++];
        lock.unlock();
        CompressFrame(context, frame);
        lock.lock();
        ++FFinished;
        FDone.notify_all();
    }
}

}  // namespace tallowmere
