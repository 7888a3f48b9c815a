/*
 * Checks how each CProtocol operation behaves over time: how many frames it sends, how many reads
 * it makes, how long it sleeps and how it reports the end. A test scripts the reads of the fake
 * device, runs one or more operations and then compares the counters in backend.state and the
 * virtual clock with the expected retry policy. A script that is empty or used up acts as a silent
 * loader, and most failure tests rest on that.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/Protocol.h"
#include "support/FakeHid.h"

namespace zarvo {
namespace {

using test::Answer;
using test::ReadStep;
using test::Report;
using test::Timeout;

class OperationsTest : public ::testing::Test {
 protected:
  OperationsTest() : backend(clock), hid(backend, kinds), protocol(hid, clock) {
    backend.interfaces = {{"fake:0", 0x7A03, 0x4102}};
    hid.UseInterface(backend.interfaces[0]);
    hid.OpenDevice();
  }
  // Replaces whatever reads were still queued; the steps are then consumed in order, one per read.
  void Script(std::initializer_list<ReadStep> steps) { backend.state->reads = steps; }
  std::size_t Frames() const { return backend.state->writes.size(); }
  // Counts attempts, since a read that timed out leaves an entry here too.
  std::size_t Reads() const { return backend.state->readTimeouts.size(); }

  CVirtualClock clock;
  test::CFakeBackend backend;
  DeviceKindFlags kinds;
  CHid hid;
  CProtocol protocol;
};

TEST_F(OperationsTest, EraseRangeOnASilentLoader) {
  EXPECT_FALSE(protocol.EraseRange(0x08014000, 100).Ok());
  // One frame goes out first and another after each of the three failed reads, 1 + 3 = 4, so the
  // last one is sent with no read after it.
  EXPECT_EQ(Frames(), 4u);
  EXPECT_EQ(Reads(), 3u);
  EXPECT_EQ(clock.TotalSlept(), 1000u + 3 * 200u);
}

TEST_F(OperationsTest, EraseRangeAcceptsOnlyTheEraseAnswer) {
  Script({Answer(3), Answer(4)});
  EXPECT_TRUE(protocol.EraseRange(0x08014000, 100).Ok());
  EXPECT_EQ(Frames(), 2u);  // resent after the report that was not the answer
}

TEST_F(OperationsTest, ReadInfoResendsOnlyAfterAFailedRead) {
  // The time-out causes the single resend. The foreign report only causes another read, so three
  // reads go with two frames.
  Script({Timeout(), Report({0x66, 0xA5}), Answer(8, {0x02, 0x41, 0, 0})});
  std::uint8_t info[4] = {};
  EXPECT_TRUE(protocol.ReadInfo(info, 4).Ok());
  EXPECT_EQ(Frames(), 2u);
  EXPECT_EQ(info[0], 0x02);
  EXPECT_EQ(info[1], 0x41);
}

TEST_F(OperationsTest, ReadMemoryGivesUpAfterFiveReadsLeavingTheDestination) {
  std::uint8_t dest[60];
  // The fill value shows afterwards whether the destination was touched.
  std::fill(std::begin(dest), std::end(dest), 0x33);
  EXPECT_FALSE(protocol.ReadMemory(dest, 60, 0x01017040).Ok());
  EXPECT_EQ(Reads(), 5u);
  EXPECT_EQ(dest[0], 0x33);
  const auto& frame = backend.state->writes[0];
  EXPECT_EQ(frame[6], 46);  // length capped
  EXPECT_EQ(frame[10], 60);  // size as asked
}

TEST_F(OperationsTest, ReadMemoryCopiesAtMost46Bytes) {
  std::vector<std::uint8_t> payload(46, 0x11);
  Script({Answer(5, payload)});
  std::uint8_t dest[60];
  std::fill(std::begin(dest), std::end(dest), 0x33);
  // Ok means that an answer came, not that all 60 bytes did: a caller has to split longer reads
  // into pieces of 46.
  EXPECT_TRUE(protocol.ReadMemory(dest, 60, 0x0).Ok());
  EXPECT_EQ(dest[45], 0x11);
  EXPECT_EQ(dest[46], 0x33);
}

TEST_F(OperationsTest, WriteMemoryReadsTwentyTimesWithoutResending) {
  const std::uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_FALSE(protocol.WriteMemory(data, 0x08014000, 4, 4, CProtocol::WriteCommand::Image).Ok());
  // Unlike an erase or ReadInfo, a silent write is only listened for, never sent again: one frame
  // and 20 reads of 200 ms, 4000 ms in total.
  EXPECT_EQ(Frames(), 1u);
  EXPECT_EQ(Reads(), 20u);
  EXPECT_EQ(clock.Now(), 20u * 200u);
}

TEST_F(OperationsTest, VersionWordGoesAsCommand2AndNeedsItsOwnEcho) {
  // The echo of command 3 does not count for command 2, so a second read is made, without an
  // error.
  Script({Answer(3), Answer(2)});
  EXPECT_TRUE(protocol.WriteVersionWord(0x00000102, 0x01017040).Ok());
  const auto& frame = backend.state->writes[0];
  EXPECT_EQ(frame[2], 2);
  EXPECT_EQ(frame[18], 0x02);
  EXPECT_EQ(frame[19], 0x01);
  EXPECT_EQ(frame[20], 0x00);
  EXPECT_EQ(Reads(), 2u);
}

TEST_F(OperationsTest, FinishPausesTwoSecondsAndReadsOnce) {
  EXPECT_FALSE(protocol.FinishUpdate().Ok());
  EXPECT_EQ(clock.TotalSlept(), 2000u);
  EXPECT_EQ(Reads(), 1u);
}

TEST_F(OperationsTest, UfwCommandTakesItsBytes) {
  // The bytes come back low byte first: 00 02 00 00 at offset 0 is 0x200 and 00 10 00 00 at offset
  // 12 is 0x1000.
  Script({Answer(193, {0x00, 0x02, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 0x00, 0x10, 0, 0})});
  std::uint8_t layout[16] = {};
  EXPECT_TRUE(protocol.UfwCommand(193, nullptr, 0, 0, 0, layout, 16, 16).Ok());
  EXPECT_EQ(GetLe32(layout, 0), 0x200u);
  EXPECT_EQ(GetLe32(layout, 12), 0x1000u);
  EXPECT_EQ(clock.TotalSlept(), 16u);
  Script({Answer(194)});
  EXPECT_TRUE(protocol.UfwCommand(194, nullptr, 0, 0, 0, nullptr, 0, 0).Ok());
  // The answer to 194 used up the script, so this command hears nothing and fails.
  EXPECT_FALSE(protocol.UfwCommand(195, nullptr, 0, 0, 12, layout, 2, 0).Ok());
}

TEST_F(OperationsTest, EraseBlockEnds) {
  struct Case {
    const char* name;
    std::vector<ReadStep> reads;
    bool refuse;
    Exchange outcome;
  };
  const Case cases[] = {
      {"answer after two time-outs", {Timeout(), Timeout(), Answer(4)}, false, Exchange::Answered},
      {"frame refused", {}, true, Exchange::NotSent},
      {"silent loader: deadline", {}, false, Exchange::NoAnswer},
      {"device gone", {Timeout(), test::Gone()}, false, Exchange::Gone},
      {"refused block", {Answer(4, {}, 0x0011)}, false, Exchange::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh state, so no reads, writes or refusal flag carry over. It has to be
    // in place before the device is opened again below.
    backend.state = std::make_shared<test::FakeDeviceState>();
    backend.state->reads.assign(c.reads.begin(), c.reads.end());
    backend.state->refuseWrites = c.refuse;
    hid.OpenDevice();
    const Millis start = clock.Now();
    EXPECT_EQ(protocol.EraseBlock(0x1000, 0x1000).exchange, c.outcome);
    // The bound leaves room for one 200 ms read beyond the deadline.
    EXPECT_LE(clock.Now() - start, kEraseBlockDeadline + 200);
    if (!c.refuse) {
      // An erase carries no payload, so its CRC is the value for zero bytes; this checks the low
      // byte.
      EXPECT_EQ(backend.state->writes[0][8], 0xFF);  // crc 0xFFFF
    }
  }
}

// Below the update layer an exchange ends as one of a few named outcomes; of
// several reads, the one that says most about the controller is kept, so a
// refusal followed by silence is still a refusal.
TEST_F(OperationsTest, WriteMemoryNamesWhatTheLoaderDid) {
  struct Case {
    const char* name;
    std::vector<ReadStep> reads;
    Exchange exchange;
    std::uint16_t status;
    std::uint16_t echo;
  };
  // A refusal outlasts the silence after it and keeps its status 0x00EE and echo 3. An unplugged
  // device outranks even a refusal, and then status and echo are both 0.
  const Case cases[] = {
      {"accepted", {Answer(3)}, Exchange::Answered, 0, 3},
      {"silent", {}, Exchange::NoAnswer, 0, 0},
      {"refused, then silence", {Answer(3, {}, 0x00EE)}, Exchange::Refused, 0x00EE, 3},
      {"answer for another command", {Answer(7)}, Exchange::OtherCommand, 0, 7},
      {"pad state, not a frame", {Report({0x01, 0x66, 0xA5})}, Exchange::NotAFrame, 0, 0},
      {"refused, then unplugged", {Answer(3, {}, 0x00EE), test::Gone()}, Exchange::Gone, 0, 0},
  };
  const std::uint8_t data[4] = {1, 2, 3, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.state = std::make_shared<test::FakeDeviceState>();
    backend.state->reads.assign(c.reads.begin(), c.reads.end());
    hid.OpenDevice();
    const CommandOutcome outcome = protocol.WriteMemory(data, 0x08014000, 4, 4, CProtocol::WriteCommand::Image);
    EXPECT_EQ(outcome.exchange, c.exchange);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.echo, c.echo);
    EXPECT_LE(backend.state->readTimeouts.size(), 20u);
  }
}

}  // namespace
}  // namespace zarvo
