#include "vantrel/experiment/dataSaver.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vantrel/depot.h"
#include "vantrel/experiment/imagePlane.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/util/mrcWrite.h"
#include "vantrel/util/replacementFile.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

constexpr double SETTLE_SECONDS = 0.5;  // quiet time after which no more images are expected
constexpr const char* STATUS_LIGHT = "image count";

SaveLayout makeLayout(const std::vector<DataSaver::CameraPtr>& cameras, int numReps,
                      const std::map<std::string, int>& imagesPerRep,
                      const std::map<std::string, std::set<int>>& ignored) {
  std::vector<CameraSlots> slots;
  int64_t width = 0, height = 0;
  // Checked before asking any camera for its size, so a bad camera list fails without a call.
  if (cameras.size() > static_cast<size_t>(SAVER_MAX_CAMERAS))
    throw std::invalid_argument(
        fmt::format("A data file holds at most {} cameras, not {}", SAVER_MAX_CAMERAS, cameras.size()));
  for (const auto& cam : cameras) {
    CameraSlots s{cam->name, 0, {}};
    if (auto it = imagesPerRep.find(cam->name); it != imagesPerRep.end()) s.imagesPerRep = it->second;
    if (auto it = ignored.find(cam->name); it != ignored.end()) s.ignored = it->second;
    slots.push_back(std::move(s));
    auto [w, h] = cam->getImageSize();
    width = std::max<int64_t>(width, w);
    height = std::max<int64_t>(height, h);
  }
  return SaveLayout(std::move(slots), numReps, width, height);
}

MrcHeader makeHeader(const SaveLayout& layout, const std::vector<int>& waves, double pixelSizeZ,
                     const std::vector<std::string>& titles) {
  double pixelSize = 1;  // as a new header has it, when there is no objective to ask
  int lensID = 0;
  auto objectives = depot().getHandlersOfType(OBJECTIVE);
  if (!objectives.empty())
    if (auto objective = std::dynamic_pointer_cast<ObjectiveHandler>(objectives.front())) {
      pixelSize = objective->getPixelSize();
      lensID = objective->getLensID();
    }
  const int64_t shape[] = {layout.numCameras(), layout.numReps(), layout.maxImagesPerRep(), layout.height(),
                           layout.width()};
  MrcHeader hdr = makeHeaderForShape(shape, DType::UInt16, pixelSize, pixelSizeZ, waves);
  hdr.set("ImgSequence", MRC_SEQUENCE_WZT);
  hdr.set("next", static_cast<double>(layout.extendedBytes()));
  hdr.set("NumIntegers", SAVER_RECORD_INTS);
  hdr.set("NumFloats", SAVER_RECORD_FLOATS);
  if (lensID != 0) hdr.set("LensNum", lensID);
  for (size_t i = 0; i < titles.size(); ++i)
    setTitle(hdr, std::string_view(titles[i]).substr(0, MRC_TITLE_LENGTH), static_cast<int>(i));
  return hdr;
}

}  // namespace

DataSaver::DataSaver(std::vector<CameraPtr> cameras, int numReps, std::map<std::string, int> cameraToImagesPerRep,
                     std::map<std::string, std::set<int>> cameraToIgnoredImageIndices, std::function<void()> runThread,
                     std::filesystem::path savePath, double pixelSizeZ, std::vector<std::string> titles,
                     std::map<std::string, double> cameraToExcitation)
    : cameras_(std::move(cameras)),
      layout_(makeLayout(cameras_, numReps, cameraToImagesPerRep, cameraToIgnoredImageIndices)),
      runThread_(std::move(runThread)),
      savePath_(std::move(savePath)),
      inbox_(std::make_shared<Inbox>()) {
  std::vector<int> waves;
  for (const auto& cam : cameras_) {
    dyeOrName_.push_back(cam->dye().value_or(cam->name));
    const double emission = cam->wavelength().value_or(0);
    emission_.push_back(static_cast<float>(emission));
    waves.push_back(static_cast<int>(std::lround(emission)));
    auto it = cameraToExcitation.find(cam->name);
    excitation_.push_back(it == cameraToExcitation.end() ? 0.0f : static_cast<float>(it->second));
  }
  header_ = makeHeader(layout_, waves, pixelSizeZ, titles);
  // Made beside the old file and renamed over it only once its space is reserved and its header
  // written: a failure or a crash before that leaves the old file as it was, and the user's name
  // never holds a file without a header.
  ReplacementFile replacement(savePath_);
  PosixFile& file = replacement.file();
  // The whole file exists from the start: planes that never arrive read as zeros, and a run cut
  // off part-way leaves a file that opens with every plane completed so far. Its space is
  // reserved too, so a disk too small for the run fails here, before anything is exposed.
  const auto length = static_cast<off_t>(layout_.fileBytes());
  if (::fallocate(file.fd(), 0, 0, length) != 0) {
    const int error = errno;
    // Filesystems without reservation get a file of the full length all the same.
    const bool unsupported = error == EOPNOTSUPP || error == ENOSYS;
    if (!unsupported || ::ftruncate(file.fd(), length) != 0)
      throw MrcError(savePath_, fmt::format("cannot make the file {} bytes long: {}", layout_.fileBytes(),
                                            std::strerror(unsupported ? errno : error)));
  }
  writeMrcHeader(header_, file);
  replacement.commit();
  file_ = replacement.release();
  counts_.resize(cameras_.size());
  recordFloats_[SAVED_WRITTEN_FLOAT] = SAVED_WRITTEN_MARK;
  lastImage_ = clock().now();
  writerThread_ = startThread("DataSaver-writer", [this] {
    try {
      writerLoop();
    } catch (...) {
      // Not expected (writes report their own failures), but finishing must still see the end.
      reportCurrentException("Error in thread DataSaver-writer");
      std::lock_guard l(inbox_->mutex);
      problems_.push_back("Error in the writer: " + currentExceptionMessage());
      writerFailed_ = writerExited_ = true;
      inbox_->writerGone = true;
      inbox_->touch();
    }
  });
  // Takes each image's intensity range while the writer writes the one before it: the range scan
  // costs a third of a plane's write, and this way it overlaps the write instead of adding to it.
  scannerThread_ = startThread("DataSaver-range", [this] { scannerLoop(); });
}

DataSaver::~DataSaver() {
  if (finished_) return;
  {
    std::lock_guard l(inbox_->mutex);
    inbox_->aborted = true;
    inbox_->touch();
  }
  std::vector<std::string> ignored;
  try {
    finish(ignored);
  } catch (...) {
    reportCurrentException("Error closing the data file");
  }
}

namespace {
std::atomic<size_t> gMaxQueuedBytes{size_t(512) << 20};
}

void DataSaver::setMaxQueuedBytes(size_t bytes) { gMaxQueuedBytes = bytes; }

size_t DataSaver::mostQueued() const {
  std::lock_guard l(inbox_->mutex);
  return inbox_->mostQueued;
}

void DataSaver::startCollecting() {
  if (collecting_ || finished_) return;
  collecting_ = true;
  {
    std::lock_guard l(inbox_->mutex);
    inbox_->maxQueuedBytes = gMaxQueuedBytes;
  }
  for (int c = 0; c < static_cast<int>(cameras_.size()); ++c) {
    const std::string event = events::named(events::NEW_IMAGE, cameras_[c]->name);
    auto id = events::subscribe(event, [inbox = inbox_, c](const events::Event& e) {
      Delivery d;
      d.camera = c;
      d.scan = std::make_shared<RangeScan>();
      if (!e.args.empty() && e.args[0].isArray()) d.image = e.args[0].asArray();
      if (e.args.size() > 1 && e.args[1].isNumber())
        d.timestamp = e.args[1].asDouble();
      else if (d.image)
        d.timestamp = d.image->timestamp;
      const size_t bytes = d.image ? d.image->nbytes() : 0;
      std::unique_lock l(inbox->mutex);
      // A full queue holds the delivering camera back until the writer catches up.
      inbox->changed.wait(l, [&] {
        return inbox->closed || inbox->aborted || inbox->writerGone || inbox->queue.empty() ||
               inbox->queuedBytes + bytes <= inbox->maxQueuedBytes;
      });
      if (inbox->closed || inbox->aborted) return;
      if (d.image) inbox->toScan.emplace_back(d.image, d.scan);
      inbox->queue.push_back(std::move(d));
      inbox->queuedBytes += bytes;
      inbox->mostQueued = std::max(inbox->mostQueued, inbox->queue.size());
      inbox->touch();
    });
    subscriptions_.emplace_back(event, id);
  }
  auto abortId = events::subscribe(events::USER_ABORT, [inbox = inbox_](const events::Event&) {
    std::lock_guard l(inbox->mutex);
    inbox->aborted = true;
    inbox->touch();
  });
  subscriptions_.emplace_back(events::USER_ABORT, abortId);
  statusThread_ = startThread("DataSaver-status", [this] { statusLoop(); });
}

void DataSaver::onAbort() {
  std::lock_guard l(inbox_->mutex);
  inbox_->aborted = true;
  inbox_->touch();
}

void DataSaver::setFailureListener(std::function<void(const std::string&)> listener) {
  failureListener_ = std::move(listener);
}

std::vector<std::string> DataSaver::getFilenames() const { return {savePath_.string()}; }

std::vector<int64_t> DataSaver::writtenCounts() const {
  std::lock_guard l(inbox_->mutex);
  std::vector<int64_t> out;
  for (const CameraCounts& c : counts_) out.push_back(c.written);
  return out;
}

std::vector<std::string> DataSaver::problems() const {
  std::lock_guard l(inbox_->mutex);
  return problems_;
}

bool DataSaver::allPlacedLocked() const {
  for (int c = 0; c < layout_.numCameras(); ++c)
    if (counts_[c].slots < layout_.expectedImages(c)) return false;
  return true;
}

void DataSaver::writerLoop() {
  for (;;) {
    Delivery d;
    {
      std::unique_lock l(inbox_->mutex);
      inbox_->changed.wait(l, [&] { return inbox_->aborted || inbox_->closed || !inbox_->queue.empty(); });
      // An abort drops what is queued; the end of the run drains it first.
      if (inbox_->aborted || inbox_->queue.empty()) break;
      d = std::move(inbox_->queue.front());
      inbox_->queue.pop_front();
      inbox_->queuedBytes -= d.image ? d.image->nbytes() : 0;
      inbox_->touch();  // room for a waiting delivery
      writerBusy_ = true;
    }
    bool failed = false;
    std::string what;
    try {
      writeImage(d);
    } catch (...) {
      what = currentExceptionMessage();
      fmt::print(stderr, "Error writing image: {}\n", what);
      std::fflush(stderr);
      std::lock_guard l(inbox_->mutex);
      problems_.push_back("Error writing image: " + what);
      writerFailed_ = true;
      failed = true;
    }
    {
      std::lock_guard l(inbox_->mutex);
      writerBusy_ = false;
      lastImage_ = clock().now();
      if (failed) {
        // Nothing more can be written: stop queueing so memory does not fill with images.
        inbox_->closed = true;
        inbox_->queue.clear();
        inbox_->toScan.clear();
      }
      inbox_->touch();
    }
    if (failed) {
      if (failureListener_) {
        try {
          failureListener_("Error writing image: " + what);
        } catch (...) {
          reportCurrentException("Error in the data saver's failure listener");
        }
      }
      break;
    }
  }
  std::lock_guard l(inbox_->mutex);
  writerExited_ = true;
  inbox_->writerGone = true;
  inbox_->touch();
}

void DataSaver::scannerLoop() {
  for (;;) {
    std::shared_ptr<const NdArray> image;
    std::shared_ptr<RangeScan> scan;
    {
      std::unique_lock l(inbox_->mutex);
      inbox_->changed.wait(l, [&] {
        return inbox_->aborted || writerExited_ || !inbox_->toScan.empty() || (inbox_->closed && inbox_->queue.empty());
      });
      if (inbox_->toScan.empty() || inbox_->aborted || writerExited_) break;
      std::tie(image, scan) = std::move(inbox_->toScan.front());
      inbox_->toScan.pop_front();
      // The writer got there first, or the image is converted (its range is taken on the way).
      if (scan->state != RangeScan::WAITING || !usableWhereItLies(*image, layout_.width(), layout_.height()))
        continue;
      scan->state = RangeScan::SCANNING;
    }
    const PixelRange range =
        pixelRange({reinterpret_cast<const uint16_t*>(image->data), image->nbytes() / sizeof(uint16_t)});
    std::lock_guard l(inbox_->mutex);
    scan->range = range;
    scan->state = RangeScan::DONE;
    inbox_->changed.notify_all();  // only the writer waits for this; no generation change
  }
}

void DataSaver::refuse(int camera, const std::string& why) {
  fmt::print(stderr, "Image not saved: {}\n", why);
  std::fflush(stderr);
  std::lock_guard l(inbox_->mutex);
  problems_.push_back(why);
}

void DataSaver::writeImage(const Delivery& d) {
  const int c = d.camera;
  const CameraSlots& cam = layout_.camera(c);
  if (!firstTimestamp_) firstTimestamp_ = d.timestamp;
  const double relative = d.timestamp - *firstTimestamp_;
  int64_t received;
  {
    std::lock_guard l(inbox_->mutex);
    received = ++counts_[c].received;
  }
  if (!d.image) return refuse(c, fmt::format("image {} from {} came without pixels", received, cam.name));
  if (cam.imagesPerRep <= 0) return refuse(c, fmt::format("{} has no images per repeat", cam.name));
  if (layout_.isThrowAway(c, received)) return;
  int64_t k;
  {
    std::lock_guard l(inbox_->mutex);
    k = counts_[c].slots++;
  }
  // The place is used even when the image is refused, so later images still land where they belong.
  if (k >= layout_.expectedImages(c))
    return refuse(c, fmt::format("image {} from {} is more than the {} planned", k + 1, cam.name,
                                 layout_.expectedImages(c)));
  const int64_t plane = layout_.planeOf(c, k);
  PreparedPlane prepared;
  try {
    prepared = preparePlane(*d.image, layout_.width(), layout_.height(), scratch_);
  } catch (const ImageRefused& e) {
    return refuse(c, fmt::format("image {} from {}: {}", k + 1, cam.name, e.what()));
  }
  const uint64_t planeOffset = layout_.dataOffset() + static_cast<uint64_t>(plane) * layout_.planeBytes();
  PixelRange range;
  {
    std::lock_guard f(fileMutex_);
    if (!file_.isOpen()) return;  // closed: finishing joins this thread first, so only after a failure
    // The plane before its record: only a record holds the written mark, so a plane is complete
    // exactly when its record is marked, even in a file cut off by a crash part-way.
    if (prepared.range) {
      range = *prepared.range;
      file_.writeAt(planeOffset, prepared.bytes);
    } else {
      range = writeInPlace(planeOffset, prepared, *d.scan);
    }
    recordFloats_[1] = static_cast<float>(relative);
    recordFloats_[5] = static_cast<float>(range.min);
    recordFloats_[6] = static_cast<float>(range.max);
    recordFloats_[10] = excitation_[c];
    recordFloats_[11] = emission_[c];
    std::memcpy(record_.data() + 4 * SAVER_RECORD_INTS, recordFloats_.data(), sizeof recordFloats_);
    file_.writeAt(MRC_HEADER_SIZE + static_cast<uint64_t>(plane) * SAVER_RECORD_BYTES, record_);
  }
  std::lock_guard l(inbox_->mutex);
  CameraCounts& counts = counts_[c];
  ++counts.written;
  counts.min = std::min(counts.min, range.min);
  counts.max = std::max(counts.max, range.max);
}

PixelRange DataSaver::writeInPlace(uint64_t offset, const PreparedPlane& plane, RangeScan& scan) {
  std::optional<PixelRange> scanned;
  {
    std::unique_lock l(inbox_->mutex);
    if (scan.state == RangeScan::WAITING) {
      scan.state = RangeScan::WRITER;
    } else {
      // The scanner has it (it finishes what it starts): a fraction of this plane's write.
      inbox_->changed.wait(l, [&] { return scan.state == RangeScan::DONE; });
      scanned = scan.range;
    }
  }
  if (scanned) {
    file_.writeAt(offset, plane.bytes);
    return *scanned;
  }
  // The scanner is behind: scan here. (Scanning piece by piece, each piece just before its
  // write, was tried: the smaller writes cost more than the cache saves.)
  const PixelRange range = pixelRange(plane.pixels());
  file_.writeAt(offset, plane.bytes);
  return range;
}

std::string DataSaver::statusText() const {
  std::string text;
  const std::vector<int64_t> written = writtenCounts();
  for (int c = 0; c < layout_.numCameras(); ++c)
    text += fmt::format("{}: {}/{}\n", dyeOrName_[c], written[c], layout_.expectedImages(c));
  return text;
}

void DataSaver::statusLoop() {
  auto show = [](std::string text, int red, int green, int blue) {
    events::publish(events::UPDATE_STATUS_LIGHT,
                    {Value(STATUS_LIGHT), Value(std::move(text)), Value::tuple({red, green, blue})});
  };
  std::vector<int64_t> shown = writtenCounts();
  show(statusText(), 255, 255, 0);
  for (;;) {
    {
      std::unique_lock l(inbox_->mutex);
      // A status light paced at ten updates a second: the wake-ups of each image do not count.
      if (inbox_->changed.wait_for(l, std::chrono::milliseconds(100),
                                   [&] { return statusStop_ || inbox_->aborted; }))
        break;
    }
    std::vector<int64_t> now = writtenCounts();
    if (now != shown) {
      shown = std::move(now);
      show(statusText(), 255, 255, 0);
    }
  }
  show("", 170, 170, 170);
}

void DataSaver::executeAndSave() {
  if (finished_) return;
  std::vector<std::string> extra;
  try {
    // Give the last images of a short run a moment; nothing to wait for ends it at once.
    {
      std::unique_lock l(inbox_->mutex);
      clock().waitUntil(inbox_->changed, l, clock().now() + Clock::seconds(SETTLE_SECONDS),
                        [&] { return inbox_->aborted || writerFailed_ || allPlacedLocked(); });
    }
    if (runThread_) runThread_();
  } catch (...) {
    extra.push_back("Error while waiting for the experiment to end: " + currentExceptionMessage());
  }
  {
    std::unique_lock l(inbox_->mutex);
    for (;;) {
      if (inbox_->aborted || writerFailed_ || writerExited_ || allPlacedLocked()) break;
      const bool pending = writerBusy_ || !inbox_->queue.empty();
      const Clock::TimePoint idleEnd = lastImage_ + Clock::seconds(SETTLE_SECONDS);
      if (!pending && clock().now() >= idleEnd) break;
      // While images are pending, progress wakes this; otherwise the quiet time running out does.
      const uint64_t seen = inbox_->generation;
      const Clock::TimePoint until = pending ? clock().now() + Clock::seconds(3600) : idleEnd;
      clock().waitUntil(inbox_->changed, l, until, [&] { return inbox_->generation != seen; });
    }
  }
  finish(extra);
  std::vector<std::string> all = problems();
  all.insert(all.end(), extra.begin(), extra.end());
  if (all.empty()) return;
  std::string message = fmt::format("Not every image was saved in {}:", savePath_.string());
  for (const std::string& p : all) message += "\n" + p;
  throw DataSaverError(message);
}

void DataSaver::stopThreads() {
  {
    std::lock_guard l(inbox_->mutex);
    statusStop_ = true;
    inbox_->closed = true;
    inbox_->touch();
  }
  // The writer drains what is queued (unless aborted) before it ends, so no write comes after the close below.
  if (writerThread_.joinable()) writerThread_.join();
  if (scannerThread_.joinable()) scannerThread_.join();
  if (statusThread_.joinable()) statusThread_.join();
  for (const auto& [event, id] : subscriptions_) events::unsubscribe(event, id);
  subscriptions_.clear();
  std::lock_guard l(inbox_->mutex);
  inbox_->queue.clear();
  inbox_->toScan.clear();
}

void DataSaver::finish(std::vector<std::string>& extraProblems) {
  finished_ = true;
  stopThreads();
  static constexpr const char* RANGES[] = {"mmm1", "mm2", "mm3", "mm4", "mm5"};
  {
    std::lock_guard l(inbox_->mutex);
    for (int c = 0; c < layout_.numCameras(); ++c) {
      const CameraCounts& counts = counts_[c];
      if (c == 0)
        header_.set("mmm1", {counts.min, counts.max, 0.0});
      else
        header_.set(RANGES[c], {counts.min, counts.max});
    }
  }
  std::lock_guard f(fileMutex_);
  if (!file_.isOpen()) return;
  try {
    writeMrcHeader(header_, file_);
  } catch (...) {
    extraProblems.push_back("Error writing the header: " + currentExceptionMessage());
  }
  try {
    file_.close();
  } catch (...) {
    extraProblems.push_back("Error closing the file: " + currentExceptionMessage());
  }
}

}  // namespace vantrel
