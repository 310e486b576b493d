/*
 * Tests that TInterfList, fed the simulated D2XX function table of sim::Line(), lists only the
 * adapters among the simulated USB devices, keeps their device order, and opens and closes them
 * with its result codes. Each test starts from a reset line and checks the simulator's open and
 * close call counts and its open-port count, so a listing that leaves a port open fails. Further
 * tests cover T485Protocol opening entry zero with the line settings, a function table with no
 * library bound, and the simulator's scenario parser.
 */
#include "LineFixture.h"
#include "link/UsbLink.h"

using nc::test::LineTest;
namespace sim = nc::sim;

namespace {

// Same vendor and product IDs as an adapter but another description. The tests expect Refresh to
// open such a device and close it again without listing it.
sim::SimDevice OtherFtdiDevice(const std::string& serial) {
  sim::SimDevice d;
  d.vendorId = 0x0403;
  d.productId = 0x6001;
  d.serial = serial;
  d.description = "USB Serial Converter";
  return d;
}

class AdapterListTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    // Reset runs after the fixture's own SetUp and clears every device, so each test sees only the
    // devices it adds.
    sim::Line().Reset();
  }
  // Built with the fixture before SetUp runs. It holds no entries until Refresh.
  nc::TInterfList list{sim::LineFunctions()};
};

TEST_F(AdapterListTest, OtherFtdiDevicesAreSkippedAndClosed) {
  sim::Line().AddDevice(OtherFtdiDevice("FT000001"));
  sim::SimDevice wrongVendor;
  wrongVendor.vendorId = 0x1234;
  wrongVendor.serial = "XX000001";
  sim::Line().AddDevice(wrongVendor);
  EXPECT_EQ(list.Refresh(), 0);
  EXPECT_EQ(list.Count(), 0);
  // One open and one close per device: both devices were looked at and neither was kept.
  EXPECT_EQ(sim::Line().Calls().open, 2);
  EXPECT_EQ(sim::Line().Calls().close, 2);
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
}

TEST_F(AdapterListTest, AdaptersAreListedInDeviceOrderAndAllClosedAgain) {
  sim::Line().AddAdapter("NI000001");
  sim::Line().AddDevice(OtherFtdiDevice("FT000001"));
  sim::Line().AddAdapter("NI000002", "Second adapter");
  ASSERT_EQ(list.Refresh(), 2);
  // An entry's text is its description followed by " (111)". The first adapter has the simulator's
  // default description, the second the one given to AddAdapter.
  EXPECT_EQ(list.Text(0), "Parsec Network Interface NI-01 (USB) (111)");
  EXPECT_EQ(list.Text(1), "Second adapter (111)");
  EXPECT_EQ(list.Descriptor(0)->SerialNumber, "NI000001");
  EXPECT_EQ(list.Descriptor(1)->SerialNumber, "NI000002");
  EXPECT_EQ(list.Descriptor(1)->ProductId, 0xE37D);
  EXPECT_FALSE(list.Descriptor(0)->Opened);
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
}

TEST_F(AdapterListTest, ADeviceThatCannotBeOpenedIsPassedOver) {
  sim::Line().AddAdapter("NI000001");
  sim::Line().AddAdapter("NI000002");
  std::string error;
  // The scenario marks NI000001 as unopenable, so Refresh skips it and NI000002 becomes entry 0.
  ASSERT_TRUE(sim::Line().LoadScenario("adapter NI000001\nadapter NI000002\nunopenable NI000001\n", error))
      << error;
  ASSERT_EQ(list.Refresh(), 1);
  EXPECT_EQ(list.Descriptor(0)->SerialNumber, "NI000002");
}

TEST_F(AdapterListTest, TheProtocolOpensOnlyEntryZeroWithTheLineSettings) {
  sim::Line().AddAdapter("NI000001");
  sim::Line().AddAdapter("NI000002");
  nc::T485Protocol& p = Protocol();
  // Open opens entry 0 only, with a single openEx call. The port gets 9600 baud, 8 data bits,
  // stop-bit, parity and flow codes of 0, and 60 ms read and write time-outs.
  ASSERT_TRUE(p.Open());
  ASSERT_EQ(p.Adapters().Count(), 2);
  EXPECT_TRUE(p.Adapters().Descriptor(0)->Opened);
  EXPECT_NE(p.Adapters().Descriptor(0)->Handle, nullptr);
  EXPECT_FALSE(p.Adapters().Descriptor(1)->Opened);
  EXPECT_EQ(sim::Line().OpenPorts(), 1);
  EXPECT_EQ(sim::Line().Calls().openEx, 1);
  const sim::PortSettings s = sim::Line().SettingsOf("NI000001");
  EXPECT_EQ(s.baud, 9600u);
  EXPECT_EQ(s.wordLength, 8);
  EXPECT_EQ(s.stopBits, 0);
  EXPECT_EQ(s.parity, 0);
  EXPECT_EQ(s.flow, 0);
  EXPECT_EQ(s.readTimeout, 60u);
  EXPECT_EQ(s.writeTimeout, 60u);
}

TEST_F(AdapterListTest, OpenCloseResultCodes) {
  sim::Line().AddAdapter("NI000001");
  ASSERT_EQ(list.Refresh(), 1);
  // Indices above the last entry and below zero both give kAdapterNoEntry, for open and for close.
  EXPECT_EQ(list.OpenAdapter(5), nc::kAdapterNoEntry);
  EXPECT_EQ(list.OpenAdapter(-1), nc::kAdapterNoEntry);
  EXPECT_EQ(list.CloseAdapter(5), nc::kAdapterNoEntry);
  EXPECT_EQ(list.OpenAdapter(0), 0);
  const int openExCalls = sim::Line().Calls().openEx;
  // A second open of an open entry returns kAdapterAlreadyOpen without calling openEx again.
  EXPECT_EQ(list.OpenAdapter(0), nc::kAdapterAlreadyOpen);
  EXPECT_EQ(sim::Line().Calls().openEx, openExCalls);
  EXPECT_EQ(list.CloseAdapter(0), 0);
  EXPECT_FALSE(list.Descriptor(0)->Opened);
  EXPECT_EQ(list.Descriptor(0)->Handle, nullptr);
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
  EXPECT_EQ(list.CloseAdapter(0), 0);  // closing a closed entry is fine
}

TEST_F(AdapterListTest, AnEntryWithoutDescriptorHasNoAdapter) {
  // An entry added with a null descriptor answers open and close with kAdapterNoEntry.
  list.Add("nothing", nullptr);
  EXPECT_EQ(list.OpenAdapter(0), nc::kAdapterNoEntry);
  EXPECT_EQ(list.CloseAdapter(0), nc::kAdapterNoEntry);
}

TEST_F(AdapterListTest, FailedOpenGives10002AndNoHandle) {
  sim::Line().AddAdapter("NI000001");
  ASSERT_EQ(list.Refresh(), 1);
  // The adapter went away between listing and opening.
  sim::Line().Reset();
  // The device was reset away after listing, so the open fails with kAdapterOpenFailed and the
  // descriptor stays closed with a null handle.
  EXPECT_EQ(list.OpenAdapter(0), nc::kAdapterOpenFailed);
  EXPECT_FALSE(list.Descriptor(0)->Opened);
  EXPECT_EQ(list.Descriptor(0)->Handle, nullptr);
}

TEST_F(AdapterListTest, RefreshAndDestructionCloseOpenAdapters) {
  sim::Line().AddAdapter("NI000001");
  {
    nc::TInterfList scoped(sim::LineFunctions());
    ASSERT_EQ(scoped.Refresh(), 1);
    ASSERT_EQ(scoped.OpenAdapter(0), 0);
    ASSERT_EQ(sim::Line().OpenPorts(), 1);
    // Refreshing closes the adapter opened from the earlier listing. The port opened after it is
    // left for the destructor to close.
    ASSERT_EQ(scoped.Refresh(), 1);
    EXPECT_EQ(sim::Line().OpenPorts(), 0);
    ASSERT_EQ(scoped.OpenAdapter(0), 0);
  }
  EXPECT_EQ(sim::Line().OpenPorts(), 0);
}

TEST(AdapterListUnbound, WithoutTheLibraryNothingIsListed) {
  // A default D2xxFunctions binds no functions: the list stays empty, and the protocol neither
  // opens nor sends.
  const nc::D2xxFunctions none;
  nc::TInterfList list(none);
  EXPECT_EQ(list.Refresh(), 0);
  nc::T485Protocol p(none);
  EXPECT_FALSE(p.Open());
  EXPECT_FALSE(p.ResetCards(1));
}

TEST(SimulatorScenario, DefaultLineAndScenarioErrors) {
  sim::SimLine line;
  // The default line has one device and controllers 1 to 5.
  line.LoadDefault();
  nc::FT_DWORD count = 0;
  EXPECT_EQ(line.ListDevices(&count, nullptr, nc::FT_LIST_NUMBER_ONLY), nc::FT_OK);
  EXPECT_EQ(count, 1u);
  for (int a = 1; a <= 5; ++a) EXPECT_TRUE(line.HasController(a)) << a;
  EXPECT_FALSE(line.HasController(6));
  std::string error;
  EXPECT_FALSE(line.LoadScenario("adapter A\nbogus 1\n", error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  // This event line is refused as well.
  EXPECT_FALSE(line.LoadScenario("event 3 1 13/01 10:00:00\n", error));
  EXPECT_TRUE(line.LoadScenario("# two adapters\nadapter A\nadapter B Other NI\ncontroller 7\n"
                                "event 7 64 03-20 08:15:42 0000ABCD\nstatus 7 3004\nbusy 7 2\n",
                                error))
      << error;
  EXPECT_EQ(line.Controller(7).events.size(), 1u);
  // Status values are written in hexadecimal: "3004" becomes 0x3004.
  EXPECT_EQ(line.Controller(7).status, 0x3004);
  EXPECT_EQ(line.Controller(7).busyAnswers, 2);
  // A controller whose next answers come late, once.
  EXPECT_TRUE(line.LoadScenario("controller 7\nlate-once 7 3 120\n", error)) << error;
  EXPECT_EQ(line.Controller(7).lateReplies, 3);
  EXPECT_EQ(line.Controller(7).lateReplyMs, 120u);
  // late-once needs both a count and a delay. Without the delay it fails, and the error names the
  // keyword.
  EXPECT_FALSE(line.LoadScenario("controller 7\nlate-once 7 3\n", error));
  EXPECT_NE(error.find("late-once"), std::string::npos) << error;
}

}  // namespace
