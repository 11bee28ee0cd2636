// SPDX-License-Identifier: BSD-2-Clause-Patent
// Borvik on the simulator: it prints its line, then its own GenerateInterrupt
// executes int 0x41, which the simulator dispatches to the handler registered
// for vector 65, if any, and resumes after the instruction.
#include <Simulator/SimulatorTest.h>

#include <Simulator/ShellLaunch.h>

#include <string>
#include <vector>

namespace fwsim {
namespace {

const std::u16string kLine = u"Generate a Interrupt\r\n";

// What a handler saw of one interrupt.
struct Raised {
  EFI_EXCEPTION_TYPE Type;
  EFI_HANDLE RunningImage; // the image whose entry was running
  EFI_HANDLE CodeImage;    // the image whose code raised it
  UINT8 Before[2];         // the two bytes before the saved RIP
  UINT8 At;                // the byte at the saved RIP
  std::u16string Console;  // what the console held at that moment
};
std::vector<Raised> mRaised;

VOID EFIAPI RecordingHandler(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT Context) {
  FirmwareSimulator &Sim = FirmwareSimulator::Current();
  const UINT8 *Rip = reinterpret_cast<const UINT8 *>(Context.SystemContextX64->Rip);
  mRaised.push_back(
      {Type, Sim.RunningImage(), Sim.ImageAt(Rip), {Rip[-2], Rip[-1]}, Rip[0], Sim.ConOut().Transcript()});
}

class BorvikTest : public SimulatorTest {
protected:
  BorvikTest() {
    mRaised.clear();
  }

  // Runs Borvik once with the Extra protocols on its image handle; checks
  // that it leaves no pool behind.
  ImageRun Run(const std::vector<ProtocolOnHandle> &Extra = {}) {
    size_t BlocksBefore = Sim.Pool().Blocks().size();
    ImageRun Result = RunApplication("Borvik", Extra);
    EXPECT_EQ(Sim.Pool().Blocks().size(), BlocksBefore) << "Borvik left pool blocks behind";
    return Result;
  }
};

TEST_F(BorvikTest, PrintsItsLineThenRaisesVector65OnceFromItsOwnCode) {
  // Neighbouring vectors are registered too: only 65 may be raised.
  for (EFI_EXCEPTION_TYPE Vector : {64, 65, 66}) {
    ASSERT_EQ(Sim.Cpu().Register(Vector, RecordingHandler), EFI_SUCCESS);
  }
  ImageRun Result = Run();
  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_FALSE(Result.Resident);
  EXPECT_EQ(Sim.ConOut().Transcript(), kLine) << Sim.ConOut().TranscriptUtf8();
  EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), 1u) << "raised by executing the instruction";
  EXPECT_EQ(Sim.Cpu().UnhandledInterrupts(), 0u);

  ASSERT_EQ(mRaised.size(), 1u);
  const Raised &Seen = mRaised[0];
  EXPECT_EQ(Seen.Type, 65);
  EXPECT_EQ(Seen.RunningImage, Result.Handle);
  EXPECT_EQ(Seen.CodeImage, Result.Handle) << "the int instruction lies in Borvik's own code";
  EXPECT_EQ(Seen.Before[0], 0xCD);
  EXPECT_EQ(Seen.Before[1], 0x41);
  EXPECT_EQ(Seen.At, 0xC3) << "the instruction after int 0x41 is the ret";
  EXPECT_EQ(Seen.Console, kLine) << "the line is on the console before the interrupt";
}

TEST_F(BorvikTest, WithNoHandlerTheSimulatorResumesAndBorvikCarriesOn) {
  ASSERT_EQ(Sim.Cpu().HandlerFor(65), nullptr);
  for (int Pass = 1; Pass <= 2; ++Pass) {
    SCOPED_TRACE(Pass);
    EXPECT_EQ(Run().Status, EFI_SUCCESS);
  }
  EXPECT_EQ(Sim.ConOut().Transcript(), kLine + kLine);
  EXPECT_EQ(Sim.Cpu().InstructionInterrupts(), 2u);
  EXPECT_EQ(Sim.Cpu().UnhandledInterrupts(), 2u);
}

// Borvik reads no arguments and needs no shell: each way of starting it
// prints the same line and raises one interrupt.
TEST_F(BorvikTest, ArgumentsAndTheWayItIsStartedChangeNothing) {
  ASSERT_EQ(Sim.Cpu().Register(65, RecordingHandler), EFI_SUCCESS);
  ShellLaunch Plain({u"Borvik.efi"});
  ShellLaunch WithArguments({u"Borvik.efi", u"-v", u"two words", u"42", u""});
  const struct {
    const char *What;
    std::vector<ProtocolOnHandle> Extra;
  } Cases[] = {
      {"started by the firmware, no shell", {}},
      {"shell, no arguments", {Plain.AsParameters()}},
      {"shell, arguments", {WithArguments.AsParameters()}},
      {"older shell interface, arguments", {WithArguments.AsInterface()}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Sim.ConOut().Clear();
    mRaised.clear();
    EXPECT_EQ(Run(Case.Extra).Status, EFI_SUCCESS);
    EXPECT_EQ(Sim.ConOut().Transcript(), kLine);
    ASSERT_EQ(mRaised.size(), 1u);
    EXPECT_EQ(mRaised[0].Type, 65);
  }
}

// Borvik has no failure path: a print that cannot allocate its buffer, or a
// console that refuses the text, loses the line, never the interrupt or the
// exit status.
TEST_F(BorvikTest, APrintThatFailsLosesOnlyTheLine) {
  ASSERT_EQ(Sim.Cpu().Register(65, RecordingHandler), EFI_SUCCESS);
  const struct {
    const char *What;
    void (*Break)(FirmwareSimulator &);
  } Cases[] = {
      {"print buffer not allocated", [](FirmwareSimulator &S) { S.Pool().FailAllocationsFrom(1); }},
      {"console output fails", [](FirmwareSimulator &S) { S.ConOut().FailOutput(EFI_DEVICE_ERROR); }},
      {"no console", [](FirmwareSimulator &S) { S.SetConOutPresent(false); }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    mRaised.clear();
    Case.Break(Sim);
    EXPECT_EQ(Run().Status, EFI_SUCCESS);
    Sim.Pool().StopFailing();
    Sim.ConOut().FailOutput(EFI_SUCCESS, 0);
    Sim.SetConOutPresent(true);
    EXPECT_EQ(mRaised.size(), 1u);
    EXPECT_EQ(Sim.ConOut().Transcript(), u"");
  }
}

} // namespace
} // namespace fwsim
