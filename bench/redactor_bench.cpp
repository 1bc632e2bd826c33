// Redacting a 1 MiB kubectl answer (log lines, JSON with escapes, a line break every 100 bytes)
// with the three secrets of a run, one of them echoed in it.
#include <benchmark/benchmark.h>

#include <string>

#include "installer/common/redactor.hpp"

namespace {

std::string Answer(bool escaped) {
  std::string line = escaped ? R"({"msg":"dial tcp 10.0.0.1:443: i\/o timeout \u0026 retry","n":1})"
                             : "2025-01-05T10:00:00Z\terror\texporterhelper\tdial tcp: i/o timeout";
  std::string answer;
  while (answer.size() < (1u << 20)) answer += line + "\n";
  answer.insert(answer.size() / 2, "token eyJhbGciOiJIUzI1NiJ9.dG9rZW4.c2ln echoed\n");
  return answer;
}

void BM_Redact(benchmark::State& state) {
  const installer::Redactor redactor(
      {"eyJhbGciOiJIUzI1NiJ9.dG9rZW4.c2ln", "api+Secr3t/key", "S3cr%2Ft%40pw-long"});
  const std::string answer = Answer(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(redactor.Apply(answer));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_Redact)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
