// Rendering the full manifest with escaping, encoding the exchange request and decoding a reply.
#include <benchmark/benchmark.h>

#include "agent_manifest_template.hpp"
#include "installer/manifest/render.hpp"
#include "installer/token/request_body.hpp"
#include "installer/token/token_reply.hpp"

namespace {

void BM_RenderManifest(benchmark::State& state) {
  const installer::ManifestValues values{
      .gateway = "gateway.example.internal:4318",
      .organizationalUnit = "6f1c2d3e-9a4b-4c5d-8e7f-0123456789ab",
      .clusterName = "prod-eu-west-1 \"blue\"",
      .gatewayToken = std::string(900, 'x') + "\\$(HOME)\n",
  };
  for (auto _ : state) {
    auto manifest = installer::RenderManifest(installer::agentManifestTemplate, values);
    benchmark::DoNotOptimize(manifest);
  }
}
BENCHMARK(BM_RenderManifest)->Unit(benchmark::kMicrosecond);

void BM_EncodeRequestBody(benchmark::State& state) {
  const std::string id = "svc-zandrel-agent-0001";
  const std::string secret = "s3cr3t<&>\"\\\x01\xe2\x80\xa8-" + std::string(64, 'k');
  for (auto _ : state) {
    auto body = installer::token::TokenRequestBody(id, secret);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_EncodeRequestBody)->Unit(benchmark::kMicrosecond);

void BM_DecodeReply(benchmark::State& state) {
  const std::string reply = R"({"expires_in":3600,"token_type":"Bearer","token":")" +
                            std::string(900, 'a') + R"(","scope":["telemetry"]})" + "\n";
  for (auto _ : state) {
    auto token = installer::token::DecodeTokenReply(reply);
    benchmark::DoNotOptimize(token);
  }
}
BENCHMARK(BM_DecodeReply)->Unit(benchmark::kMicrosecond);

}  // namespace
