// A writer of the tests' own making: a CSV file writer that writes no batch while a flag of the
// test is up, standing in for a disk or database that stalls; and a destination of such writers
// whose streams of sender id 1 stall on one flag and all others on another.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "output/Destinations.h"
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

// A table of one destination, files (the router's default place), whose writers stall.
inline TDestinationTable StallingWorkers(const std::string& folder, const std::atomic<bool>& first,
                                         const std::atomic<bool>& others,
                                         TLogger* logger = nullptr) {
    TDestination stalling;
    stalling.Name = "stalling files (test double)";
    stalling.Type = dtFlatFile;
    stalling.Make = [folder, &first, &others,
                     logger](TNewWriter& made) -> std::unique_ptr<TDataWriterWorker> {
        return std::make_unique<TStallingWorker>(folder, made.Source, made.TemplateId,
                                                 made.SenderId, std::move(made.Headers),
                                                 made.SenderId == 1 ? first : others, logger);
    };
    return TDestinationTable({std::move(stalling)});
}

}  // namespace tallowmere::testing
