#pragma once
// Writes the images the cameras deliver during an experiment, as they arrive, into one MRC file
// whose layout is fixed before the first image (see SaveLayout): each kept image goes straight to
// its plane together with a 40-value extended-header record. Camera threads only queue images;
// one writer thread does every write, and a status thread shows the counts in the status light.
//
// Nothing is lost or misplaced without a word: the file is made at its full length at once (so
// planes that never arrive read as zeros, and a file cut off by a crash opens with every completed
// plane); an image that cannot be placed (too large, from a camera with no images per repeat,
// beyond the planned count, unconvertible pixels) is refused with an error while the others are
// still written; and a failed write ends the save with an error instead of leaving it waiting.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/events.h"
#include "vantrel/experiment/imagePlane.h"
#include "vantrel/experiment/saveLayout.h"
#include "vantrel/util/clock.h"
#include "vantrel/util/mrcHeader.h"
#include "vantrel/util/posixFile.h"

namespace vantrel {

class CameraHandler;

// The save did not store everything: the message lists every refused image and write failure.
class DataSaverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DataSaver {
 public:
  using CameraPtr = std::shared_ptr<CameraHandler>;

  // Per-camera maps are keyed by camera name; a camera missing from `cameraToImagesPerRep` has no
  // images per repeat. `runThread` blocks until the experiment's execution thread has ended (it
  // may be empty). `titles` are cut to 80 characters each. Computes the layout, creates the file
  // at its full length with the header written, and starts the writer. Fails for more than five
  // cameras (the header describes five wavelengths) and when the file cannot be made.
  DataSaver(std::vector<CameraPtr> cameras, int numReps, std::map<std::string, int> cameraToImagesPerRep,
            std::map<std::string, std::set<int>> cameraToIgnoredImageIndices, std::function<void()> runThread,
            std::filesystem::path savePath, double pixelSizeZ, std::vector<std::string> titles,
            std::map<std::string, double> cameraToExcitation);
  // Stops the threads and closes the file if executeAndSave did not.
  ~DataSaver();
  DataSaver(const DataSaver&) = delete;
  DataSaver& operator=(const DataSaver&) = delete;

  // Subscribes to each camera's "new image <name>" (the handlers only queue) and to "user abort",
  // and starts the status thread.
  void startCollecting();
  // Runs on the experiment's save thread: waits for the execution thread, drains the queue (until
  // every planned image is placed, the user aborts, the writer fails, or nothing was queued or
  // written for 0.5 s), then rewrites the header with the intensity ranges and closes the file.
  // Throws DataSaverError after closing when an image was refused or a write failed, and passes on
  // a failure of `runThread` the same way.
  void executeAndSave();
  // Images waiting to be written hold at most this many bytes (at least one image waits): a
  // camera faster than the disk then waits in its delivery, so memory stays bounded and no
  // image is dropped. 512 MiB unless set.
  static void setMaxQueuedBytes(size_t bytes);
  // The most images that waited at once (for tests and benchmarks).
  size_t mostQueued() const;
  // Stops saving: queued images are dropped, the file is still finished by executeAndSave.
  void onAbort();
  // Called once, on the writer thread, when a write fails and so nothing more can be saved, with
  // the failure's text; the run's owner stops the run rather than let it go on unsaved. Set it
  // before startCollecting.
  void setFailureListener(std::function<void(const std::string&)> listener);
  std::vector<std::string> getFilenames() const;

  const SaveLayout& layout() const { return layout_; }
  // Kept images written so far, per camera (the status light's counts).
  std::vector<int64_t> writtenCounts() const;
  // Every refusal and write failure so far, in order.
  std::vector<std::string> problems() const;

 private:
  // The intensity range of an image, taken by the range scanner ahead of the writer or by the
  // writer itself, whichever comes to it first. Guarded by the inbox mutex.
  struct RangeScan {
    enum State { WAITING, SCANNING, DONE, WRITER } state = WAITING;
    PixelRange range;
  };
  struct Delivery {
    int camera = 0;
    std::shared_ptr<const NdArray> image;
    double timestamp = 0;
    std::shared_ptr<RangeScan> scan;
  };
  // What the event subscribers touch, shared with them so that a late publication never reaches
  // a saver that is gone.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;  // new delivery, progress, abort, end
    std::deque<Delivery> queue;
    // Images for the range scanner, in arrival order.
    std::deque<std::pair<std::shared_ptr<const NdArray>, std::shared_ptr<RangeScan>>> toScan;
    bool closed = false;
    bool aborted = false;
    bool writerGone = false;   // nothing will take from the queue any more
    size_t queuedBytes = 0;    // pixels waiting in `queue`
    size_t maxQueuedBytes = 0;
    size_t mostQueued = 0;     // the longest the queue has been
    uint64_t generation = 0;  // bumped on every change, so waiters see progress
    void touch() {
      ++generation;
      changed.notify_all();
    }
  };
  struct CameraCounts {
    int64_t received = 0;  // every image taken from the queue
    int64_t slots = 0;     // kept-image places used, written or refused
    int64_t written = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
  };

  void writerLoop();
  void scannerLoop();
  // The range of an image used where it lies: the scanner's result, else taken while writing.
  PixelRange writeInPlace(uint64_t offset, const PreparedPlane& plane, RangeScan& scan);
  void writeImage(const Delivery& d);
  void refuse(int camera, const std::string& why);
  void statusLoop();
  std::string statusText() const;
  bool allPlacedLocked() const;
  void finish(std::vector<std::string>& extraProblems);
  void stopThreads();

  std::vector<CameraPtr> cameras_;
  std::vector<std::string> dyeOrName_;
  std::vector<float> excitation_, emission_;
  SaveLayout layout_;
  std::function<void()> runThread_;
  std::function<void(const std::string&)> failureListener_;
  std::filesystem::path savePath_;

  std::mutex fileMutex_;
  PosixFile file_;  // closed at the end
  MrcHeader header_;

  std::shared_ptr<Inbox> inbox_;
  // Guarded by inbox_->mutex:
  std::vector<CameraCounts> counts_;
  std::vector<std::string> problems_;
  bool writerBusy_ = false;
  bool writerFailed_ = false;
  bool writerExited_ = false;
  bool statusStop_ = false;
  Clock::TimePoint lastImage_;

  // Writer-thread state.
  std::optional<double> firstTimestamp_;
  std::vector<uint16_t> scratch_;
  std::array<float, SAVER_RECORD_FLOATS> recordFloats_{};
  std::array<std::byte, SAVER_RECORD_BYTES> record_{};  // the 8 integers stay 0

  std::vector<std::pair<std::string, events::SubscriptionId>> subscriptions_;
  std::thread writerThread_, scannerThread_, statusThread_;
  bool collecting_ = false;
  bool finished_ = false;
};

}  // namespace vantrel
