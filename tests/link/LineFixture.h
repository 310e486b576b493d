// A protocol on the simulated line, with a clock and a busy pause that the test owns.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "SimLine.h"
#include "automation/DateTime.h"
#include "link/ControllerProtocol.h"
#include "support/SimTicks.h"
#include "support/TestClocks.h"

namespace nc::test {

class LineTest : public ::testing::Test {
 protected:
  LineTest() { clock.now = nc::EncodeDateTime(2013, 3, 24, 14, 5, 9); }
  void SetUp() override {
    nc::sim::Line().LoadDefault();
    nc::sim::Line().SetLogFile("");
    nc::sim::Line().SetTiming(false);
    nc::sim::Line().SetClock(&lineClock);
  }
  // The protocol is built after the test has shaped the line.
  nc::T485Protocol& Protocol() {
    if (!protocol_) {
      protocol_ = std::make_unique<nc::T485Protocol>(
          nc::sim::LineFunctions(), clock, [this](unsigned ms) { pauses.push_back(ms); }, &ticks);
    }
    return *protocol_;
  }
  nc::T485Protocol& Opened() {
    EXPECT_TRUE(Protocol().Open());
    nc::sim::Line().ClearFrames();
    return Protocol();
  }
  std::vector<std::string> FrameTexts() const {
    std::vector<std::string> texts;
    for (const auto& f : nc::sim::Line().Frames()) texts.push_back(nc::sim::HexLine(f));
    return texts;
  }
  void TearDown() override {
    protocol_.reset();
    nc::sim::Line().SetClock(nullptr);
    nc::sim::Line().Reset();
  }

  FakeClock clock;
  std::vector<unsigned> pauses;
  // The line's time, and the reply deadlines counted on it.
  nc::sim::ManualSimClock lineClock;
  SimTicks ticks{lineClock};

 private:
  std::unique_ptr<nc::T485Protocol> protocol_;
};

}  // namespace nc::test
