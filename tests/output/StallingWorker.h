// A writer of the tests' own making: a CSV file writer that writes no batch while a flag of the
// test is up, standing in for a disk or database that stalls; and a router whose streams of
// sender id 1 stall on one flag and all others on another.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "output/TDataWriter.h"
#include "output/files/TFileDataWriterWorker.h"

namespace tallowmere::testing {

class TStallingWorker : public TFileDataWriterWorker {
  public:
    TStallingWorker(const std::string& folder, const std::string& source, int templateId,
                    int senderId, THeaderList headers, const std::atomic<bool>& stalled,
                    TLogger* logger = nullptr)
        : TFileDataWriterWorker(fftCSV, folder, source, templateId, senderId, std::move(headers),
                                logger),
          FStalled(stalled) {}
    ~TStallingWorker() override { Stop(); }

  protected:
    bool WriteBatch() override {
        while (FStalled && !ShouldGiveUp())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !ShouldGiveUp() && TFileDataWriterWorker::WriteBatch();
    }

  private:
    const std::atomic<bool>& FStalled;
};

inline TDataWriter::TWorkerFactory StallingWorkers(const std::string& folder,
                                                   const std::atomic<bool>& first,
                                                   const std::atomic<bool>& others,
                                                   TLogger* logger = nullptr) {
    return [&folder, &first, &others, logger](
               const std::string& source, int templateId, int senderId,
               THeaderList headers) -> std::unique_ptr<TDataWriterWorker> {
        return std::make_unique<TStallingWorker>(folder, source, templateId, senderId,
                                                 std::move(headers), senderId == 1 ? first : others,
                                                 logger);
    };
}

}  // namespace tallowmere::testing
