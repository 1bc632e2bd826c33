#include "zandrel-k8s-agent/colour.hpp"

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "testsupport/fakes.hpp"
#include "testsupport/map_environment.hpp"
#include "zandrel-k8s-agent/app.hpp"

namespace app {
namespace {

// Records what is printed, with each stream a terminal or not as the test says.
class TerminalOutput : public testsupport::RecordingOutput {
 public:
  TerminalOutput(bool outTerminal, bool errTerminal)
      : outTerminal_(outTerminal), errTerminal_(errTerminal) {}
  bool IsTerminal(installer::Stream stream) const override {
    return stream == installer::Stream::kOut ? outTerminal_ : errTerminal_;
  }

 private:
  bool outTerminal_, errTerminal_;
};

struct ColourCase {
  const char* name;
  bool outTerminal, errTerminal;
  const char* noColour;  // nullptr: NO_COLOR not set
  bool coloured;         // whether the [ERROR] on standard error is
};

class ColourTest : public ::testing::TestWithParam<ColourCase> {};

// A run that ends before any kubectl run, with an [ERROR] line on standard error.
TEST_P(ColourTest, ColoursAStreamOnlyOnATerminalAndWithoutNoColor) {
  const ColourCase& c = GetParam();
  testsupport::MapEnvironment env({{"KUBECONFIG", ":::"}, {"TERM", "xterm-256color"}});
  if (c.noColour) env.Set("NO_COLOR", c.noColour);
  TerminalOutput out(c.outTerminal, c.errTerminal);
  testsupport::CountingSleeper sleeper;
  auto noExchange = [](const std::string&, const std::string&,
                       const std::string&) -> installer::Result<std::string> {
    return installer::Fail("no API-key exchange here");
  };
  Seams seams{env, out, sleeper, noExchange, [](installer::KubectlTarget, installer::Output&) {
                return std::make_unique<testsupport::FakeRunner>();
              }};

  EXPECT_EQ(app::Run({"zandrel-k8s-agent", "--status"}, seams), 1);

  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, std::string(c.coloured ? "\x1b[31m[ERROR]\x1b[0m" : "[ERROR]") +
                         " Status failed: KUBECONFIG \":::\" names no existing file\n");
}

INSTANTIATE_TEST_SUITE_P(
    Colour, ColourTest,
    ::testing::Values(ColourCase{"Terminal", true, true, nullptr, true},
                      ColourCase{"NoColorOnATerminal", true, true, "1", false},
                      // An empty NO_COLOR asks for nothing.
                      ColourCase{"EmptyNoColor", true, true, "", true},
                      ColourCase{"OnlyStandardOutputATerminal", true, false, nullptr, false},
                      ColourCase{"OnlyStandardErrorATerminal", false, true, nullptr, true},
                      ColourCase{"NoColorOnStandardErrorAlone", false, true, "1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowsColourTest, ATerminalThatShowsColourAndNoNoColor) {
  const struct {
    bool terminal;
    const char* term;      // nullptr: TERM not set
    const char* noColour;  // nullptr: NO_COLOR not set
    bool coloured;
  } cases[] = {
      {true, "xterm-256color", nullptr, true},
      {true, "xterm-256color", "", true},
      {true, "xterm-256color", "1", false},
      {true, "xterm-256color", "0", false},  // any value asks for no colour
      {true, "dumb", nullptr, false},
      {true, "", nullptr, false},
      {true, nullptr, nullptr, false},
      {false, "xterm-256color", nullptr, false},
  };
  for (const auto& c : cases)
    for (installer::Stream stream : {installer::Stream::kOut, installer::Stream::kErr}) {
      testsupport::MapEnvironment env;
      if (c.term) env.Set("TERM", c.term);
      if (c.noColour) env.Set("NO_COLOR", c.noColour);
      // Only the stream asked about is a terminal as the case says; the other is the opposite.
      const bool onOut = stream == installer::Stream::kOut;
      TerminalOutput out(onOut == c.terminal, onOut != c.terminal);
      EXPECT_EQ(ShowsColour(env, out, stream), c.coloured)
          << "terminal " << c.terminal << ", TERM " << (c.term ? c.term : "unset") << ", NO_COLOR "
          << (c.noColour ? c.noColour : "unset") << ", stream " << onOut;
    }
}

}  // namespace
}  // namespace app
