// SPDX-License-Identifier: BSD-2-Clause-Patent
// The console print: one pool buffer of 320 characters and a terminator for
// each call, the text on ConOut, the count back, 0 when nothing was shown.
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Simulator/SimulatorTest.h>

#include <string>
#include <vector>

namespace fwsim {
namespace {

// A console that records, with each string, the pool blocks live meanwhile.
struct Observer {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Table = {};
  std::vector<std::u16string> Strings;
  std::vector<PoolBlock> LiveBlocks;
  EFI_STATUS Status = EFI_SUCCESS;
} mObserver;

EFI_STATUS EFIAPI ObservingOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
  mObserver.Strings.emplace_back(String);
  mObserver.LiveBlocks = FirmwareSimulator::Current().Pool().Blocks();
  return mObserver.Status;
}

class PrintTest : public SimulatorTest {
protected:
  PrintTest() {
    UefiBootServicesTableLibConstructor(nullptr, Sim.SystemTable());
    mObserver = {};
    mObserver.Table.OutputString = &ObservingOutput;
  }
  void Observe() {
    Sim.SystemTable()->ConOut = &mObserver.Table;
  }
};

TEST_F(PrintTest, FormatsIntoOnePoolBufferShowsTheTextAndFreesIt) {
  Observe();
  EXPECT_EQ(Print(u"%a %d\n", "count", 42), 10u);
  ASSERT_EQ(mObserver.Strings.size(), 1u);
  EXPECT_EQ(mObserver.Strings[0], u"count 42\r\n");
  ASSERT_EQ(mObserver.LiveBlocks.size(), 1u);
  EXPECT_EQ(mObserver.LiveBlocks[0].Size, 642u);
  EXPECT_EQ(mObserver.LiveBlocks[0].Type, EfiBootServicesData);
  EXPECT_TRUE(Sim.Pool().Blocks().empty());
}

// The text reached the console before the buffer goes back: a FreePool
// that the firmware refuses changes neither what was shown nor the count.
TEST_F(PrintTest, AFailedFreeKeepsTheTextAndItsCount) {
  Sim.Pool().FailFree(1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Print(u"kept\n"), 6u);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"kept\r\n");
  EXPECT_EQ(Sim.Pool().FreeCalls(), 1u);
}

TEST_F(PrintTest, KeepsTo320Characters) {
  std::u16string Long(400, u'x');
  EXPECT_EQ(Print(u"%s", Long.c_str()), 320u);
  EXPECT_EQ(Sim.ConOut().Transcript(), Long.substr(0, 320));
}

TEST_F(PrintTest, CountsZeroWhenNothingReachesTheConsole) {
  struct {
    const char *What;
    bool FailAllocation, FailOutput, NoConOut;
    const CHAR16 *Format;
    size_t OutputCalls;
  } const Cases[] = {
      {"no pool", true, false, false, u"text\n", 0},
      {"output fails", false, true, false, u"text\n", 1},
      {"no ConOut", false, false, true, u"text\n", 0},
      {"empty text is not written", false, false, false, u"", 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    mObserver.Strings.clear();
    mObserver.Status = Case.FailOutput ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    Sim.SystemTable()->ConOut = Case.NoConOut ? nullptr : &mObserver.Table;
    if (Case.FailAllocation) {
      Sim.Pool().FailAllocation(1);
    }
    EXPECT_EQ(Print(Case.Format), 0u);
    EXPECT_EQ(mObserver.Strings.size(), Case.OutputCalls);
    EXPECT_TRUE(Sim.Pool().Blocks().empty());
    Sim.Pool().StopFailing();
  }
}

} // namespace
} // namespace fwsim
