// SPDX-License-Identifier: BSD-2-Clause-Patent
// The recording console: transcripts, injected output failures, a missing
// ConOut, and the UTF-8 view used in failure messages.
#include <Simulator/SimulatorTest.h>

#include <gtest/gtest-spi.h>

namespace fwsim {
namespace {

// Checks the simulated consoles through the same protocol calls that a module makes, then compares
// what each one recorded. The tests also cover failing output, removing and restoring ConOut, and
// calls that must fail the running test. Expected test failures are caught by the gtest SPI
// macros, so they do not count against these tests.
class ConsoleTest : public SimulatorTest {
protected:
  EFI_STATUS Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out, const char16_t *Text) {
    return Out->OutputString(Out, const_cast<CHAR16 *>(Text));
  }
};

TEST_F(ConsoleTest, RecordsWhatEachConsoleIsGiven) {
  EFI_SYSTEM_TABLE *ST = Sim.SystemTable();
  EXPECT_EQ(Write(ST->ConOut, u"one\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Write(ST->ConOut, u"two"), EFI_SUCCESS);
  EXPECT_EQ(Write(ST->StdErr, u"err"), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConOut().Transcript(), u"one\r\ntwo");
  EXPECT_EQ(Sim.StdErr().Transcript(), u"err");
  // Two calls, not three: the write to StdErr is not counted here.
  EXPECT_EQ(Sim.ConOut().OutputCalls(), 2u);
  Sim.ConOut().Clear();
  EXPECT_EQ(Sim.ConOut().Transcript(), u"");
  EXPECT_EQ(ST->ConOut->Reset(ST->ConOut, FALSE), EFI_SUCCESS);
  EXPECT_NONFATAL_FAILURE(ST->ConOut->TestString(ST->ConOut, const_cast<CHAR16 *>(u"x")), "ConOut->TestString");
}

TEST_F(ConsoleTest, InjectedFailuresRecordNothing) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Sim.SystemTable()->ConOut;
  // The next two writes fail and leave no text; the third goes through.
  Sim.ConOut().FailOutput(EFI_DEVICE_ERROR, 2);
  EXPECT_EQ(Write(Out, u"lost"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Write(Out, u"lost"), EFI_DEVICE_ERROR);
  EXPECT_EQ(Write(Out, u"kept"), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConOut().TranscriptUtf8(), "kept");
}

TEST_F(ConsoleTest, ConOutCanBeAbsent) {
  Sim.SetConOutPresent(false);
  EXPECT_EQ(Sim.SystemTable()->ConOut, nullptr);
  EXPECT_NE(Sim.SystemTable()->StdErr, nullptr);
  Sim.SetConOutPresent(true);
  EXPECT_EQ(Sim.SystemTable()->ConOut, Sim.ConOut().Protocol());
}

TEST_F(ConsoleTest, MisuseFailsTheTest) {
  // A protocol structure that belongs to no console, passed to a real console's function.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Foreign{};
  EXPECT_NONFATAL_FAILURE(Sim.SystemTable()->ConOut->OutputString(&Foreign, const_cast<CHAR16 *>(u"x")),
                          "no console of the simulator");
  EXPECT_NONFATAL_FAILURE(Write(Sim.SystemTable()->ConOut, nullptr), "null string");
  EXPECT_EQ(Sim.ConOut().Transcript(), u"");
}

// One, two and three bytes: U+00E9 splits into the bits 00011 and 101001, giving C3 A9, and U+20AC
// into 0010, 000010 and 101100, giving E2 82 AC.
TEST(Utf8Test, EncodesEveryUcs2Width) {
  EXPECT_EQ(Utf8(u"A\r\n"), "A\r\n");
  EXPECT_EQ(Utf8(u"\u00e9"), "\xc3\xa9");
  EXPECT_EQ(Utf8(u"\u20ac"), "\xe2\x82\xac");
  EXPECT_EQ(Utf8(u""), "");
}

} // namespace
} // namespace fwsim
