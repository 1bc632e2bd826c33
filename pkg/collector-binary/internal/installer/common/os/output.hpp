#pragma once

#include <string_view>

namespace installer {

// Where the tool's own lines go. Every call reaches its stream before it returns, so the
// tool's lines and the output of the children it starts stay in order.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
};

// Writes straight to file descriptors 1 and 2, with no buffer in between.
class FdOutput : public Output {
 public:
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
};

// Sends "standard output" to standard error: for runs whose standard output carries data.
class ErrOnlyOutput : public Output {
 public:
  explicit ErrOnlyOutput(Output& inner) : inner_(inner) {}
  void Out(std::string_view text) override { inner_.Err(text); }
  void Err(std::string_view text) override { inner_.Err(text); }

 private:
  Output& inner_;
};

}  // namespace installer
