/*
 * Checks that text written to descriptors 1 and 2 reaches a sink and the original descriptors, and
 * that captured text is logged line by line. The capture tests first put scratch files behind both
 * descriptors, start a capture, write in several ways, and compare the sink's text with the files
 * once the capture has ended. The log tests feed CapturedText by hand in pieces and read the log
 * file back.
 */
#include "vantrel/util/streamCapture.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "vantrel/util/capturedText.h"
#include "vantrel/util/logger.h"

namespace fs = std::filesystem;
using namespace vantrel;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path scratch(const std::string& name) {
  fs::path p = fs::temp_directory_path() / ("vantrel-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Gathers what the sink receives. The sink keeps a pointer to this object, so it must be declared
// before the capture and outlive it. The tests read the strings without the lock, which is sound
// only after the capture has ended.
struct Collected {
  std::mutex mutex;
  std::string out, err;
  StreamCapture::Sink sink() {
    return [this](StreamTarget t, std::string piece) {
      std::lock_guard l(mutex);
      (t == StreamTarget::ERR ? err : out) += piece;
    };
  }
};

// Points descriptors 1 and 2 at files for the test's life, so that the copies to the original
// descriptors can be read back (and the test's own output is left alone).
struct StandardFiles {
  fs::path dir = scratch("capture");
  // Initialised before the constructor body runs, so these hold the real descriptors, not the
  // scratch files.
  int savedOut = dup(1), savedErr = dup(2);
  StandardFiles() {
    // Text still buffered by stdio belongs to the earlier output and would otherwise land in the
    // scratch file.
    std::fflush(nullptr);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
  }
  ~StandardFiles() {
    // Flushed while 1 and 2 still lead to the files, so that leftovers do not reach the real
    // output.
    std::fflush(nullptr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    fs::remove_all(dir);
  }
};

// The descriptor numbers stay the same across dup2; the inode shows which file or pipe is behind
// them.
ino_t inodeOf(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_ino;
}

TEST(StreamCapture, EverythingWrittenBeforeStopArrivesAndIsCopiedToTheOriginalDescriptors) {
  StandardFiles files;
  Collected got;
  // A Linux pipe holds 64 KiB by default, so this much text blocks the writer unless the pipe is
  // drained meanwhile.
  std::string big(200000, 'x');  // several pipe buffers
  {
    StreamCapture capture(got.sink());
    // Buffered C output without a line break, C++ streams, and a raw write from another thread.
    std::printf("no line break yet");
    std::cerr << "from cerr\n";
    std::thread([&] {
      std::string line = "driver: lamp too hot\n";
      ASSERT_EQ(::write(2, line.data(), line.size()), ssize_t(line.size()));
    }).join();
    std::fputs(big.c_str(), stdout);
    // Part of the stdio text may still sit in its buffer here; it has to be flushed before the
    // descriptors are put back, or it would miss the sink.
    capture.stop();
    // The originals are back: this goes to the file only.
    std::fputs("after stop\n", stderr);
    std::fflush(stderr);
  }
  EXPECT_EQ(got.out, "no line break yet" + big);
  EXPECT_EQ(got.err, "from cerr\ndriver: lamp too hot\n");
  EXPECT_EQ(readAll(files.dir / "out"), got.out);
  EXPECT_EQ(readAll(files.dir / "err"), got.err + "after stop\n");
}

TEST(StreamCapture, StopPutsTheOriginalDescriptorsBackAndIsIdempotent) {
  StandardFiles files;
  ino_t out = inodeOf(1), err = inodeOf(2);
  Collected got;
  StreamCapture capture(got.sink());
  EXPECT_NE(inodeOf(1), out);
  EXPECT_NE(inodeOf(2), err);
  capture.stop();
  capture.stop();
  EXPECT_EQ(inodeOf(1), out);
  EXPECT_EQ(inodeOf(2), err);
}

TEST(StreamCapture, AClosedStandardDescriptorIsCapturedAndItsCopyDropped) {
  StandardFiles files;
  // The next descriptor opened takes the lowest free number, so one made by the capture itself may
  // become 2.
  close(2);
  Collected got;
  {
    // There is no call to stop here: the end of the block has to deliver what was written.
    StreamCapture capture(got.sink());
    ASSERT_EQ(::write(2, "still seen\n", 11), 11);
    ASSERT_EQ(::write(1, "output too\n", 11), 11);
  }
  EXPECT_EQ(got.err, "still seen\n");
  EXPECT_EQ(got.out, "output too\n");
}

class CapturedTextLog : public ::testing::Test {
 protected:
  void SetUp() override { file = log::makeLogger("debug", dir, "captured.log"); }
  void TearDown() override {
    // The logger is shut down before its directory is removed.
    log::shutdown();
    fs::remove_all(dir);
  }
  std::string logged() { return readAll(file); }
  fs::path dir = scratch("capturedlog");
  fs::path file;
  CapturedText text;
};

TEST_F(CapturedTextLog, ALineInPiecesIsLoggedOnceWhenItsBreakArrivesAndTheStreamsDoNotMix) {
  text.append(StreamTarget::ERR, "lamp ");
  text.append(StreamTarget::OUT, "position 12");
  EXPECT_THAT(logged(), Not(HasSubstr("lamp")));
  text.append(StreamTarget::OUT, ".5\nnext");
  text.append(StreamTarget::ERR, "too hot\n");
  std::string log = logged();
  EXPECT_THAT(log, ::testing::ContainsRegex("DEBUG .*  position 12.5\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex("ERROR .*  lamp too hot\n"));
  EXPECT_THAT(log, Not(HasSubstr("next")));
  EXPECT_EQ(text.whole(StreamTarget::ERR), "lamp too hot\n");
  EXPECT_EQ(text.whole(StreamTarget::OUT), "position 12.5\nnext");
}

TEST_F(CapturedTextLog, LoggedLinesLoseNonAsciiButTheWholeTextKeepsIt) {
  // The C is written as \x43 because a plain C after \xb0 would be read as another hex digit of
  // that escape.
  text.append(StreamTarget::ERR, "stage at 25\xc2\xb0\x43\n");
  EXPECT_THAT(logged(), HasSubstr("  stage at 25C\n"));
  EXPECT_EQ(text.whole(StreamTarget::ERR), "stage at 25\xc2\xb0\x43\n");
}

TEST_F(CapturedTextLog, WriteToLoggerGivesBothTextsAfterTheirHeadings) {
  text.append(StreamTarget::OUT, "out one\nout two");
  text.append(StreamTarget::ERR, "err one\n");
  text.writeToLogger();
  std::string log = logged();
  // The complete lines were already logged by append, so the searches below start at the headings
  // to find the second copy.
  size_t outHeading = log.find("  *** STANDARD OUTPUT FOLLOWS ***");
  size_t errHeading = log.find("  *** STANDARD ERROR FOLLOWS ***");
  ASSERT_NE(outHeading, std::string::npos) << log;
  ASSERT_NE(errHeading, std::string::npos) << log;
  // A failed find gives npos, which passes this check but fails the next one.
  EXPECT_LT(outHeading, log.find("out one\nout two", outHeading));
  EXPECT_LT(log.find("out one\nout two", outHeading), errHeading);
  EXPECT_NE(log.find("err one", errHeading), std::string::npos) << log;
}

}  // namespace
