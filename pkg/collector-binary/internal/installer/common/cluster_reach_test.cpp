#include "installer/common/cluster_reach.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

// What kubectl v1.32.4 printed (standard error, its log lines included) against loopback
// servers: nothing listening, a server answering 401, a certificate for no IP address, a server
// that never answers (--request-timeout=2s), and apply's schema download from the first two.
// "no such host" and "i/o timeout" need a name server or an address that drops packets; kubectl
// puts them after "Unable to connect to the server: " as well.
TEST(ClusterReachTest, KnowsWhatKubectlSaysOfAServerItCannotUse) {
  const std::string log =
      "E1221 06:00:43.279808    9083 memcache.go:265] \"Unhandled Error\" err=\"couldn't get "
      "current server API group list: ...\"\n";
  struct Case {
    std::string output, message;
  };
  const Case cases[] = {
      {log + "The connection to the server 127.0.0.1:1 was refused - did you specify the right "
             "host or port?\n",
       "The connection to the server 127.0.0.1:1 was refused - did you specify the right host or "
       "port?"},
      {log + "error: You must be logged in to the server (the server has asked for the client to "
             "provide credentials)\n",
       "error: You must be logged in to the server (the server has asked for the client to "
       "provide credentials)"},
      {"error: You must be logged in to the server (Unauthorized)\n",
       "error: You must be logged in to the server (Unauthorized)"},
      {log + "Unable to connect to the server: tls: failed to verify certificate: x509: cannot "
             "validate certificate for 127.0.0.1 because it doesn't contain any IP SANs\n",
       "Unable to connect to the server: tls: failed to verify certificate: x509: cannot validate "
       "certificate for 127.0.0.1 because it doesn't contain any IP SANs"},
      {log + "Unable to connect to the server: net/http: request canceled (Client.Timeout "
             "exceeded while awaiting headers)\n",
       "Unable to connect to the server: net/http: request canceled (Client.Timeout exceeded "
       "while awaiting headers)"},
      {"Unable to connect to the server: dial tcp: lookup api.corp: no such host\n",
       "Unable to connect to the server: dial tcp: lookup api.corp: no such host"},
      {"error: error validating \"ns.yaml\": error validating data: failed to download openapi: "
       "the server has asked for the client to provide credentials; if you choose to ignore "
       "these errors, turn validation off with --validate=false\n",
       "error: error validating \"ns.yaml\": error validating data: failed to download openapi: "
       "the server has asked for the client to provide credentials; if you choose to ignore "
       "these errors, turn validation off with --validate=false"},
      // What it prints is shown escaped.
      {"Unable to connect to the server: \x1b[31mred\xe2\x80\xae\n",
       "Unable to connect to the server: \\x1b[31mred\\u202e"},
  };
  for (const Case& c : cases) EXPECT_EQ(UnreachableMessage(c.output), c.message) << c.output;
}

TEST(ClusterReachTest, ARefusalOfTheServerItselfIsNoUnreachableCluster) {
  for (const char* output :
       {"Error from server (Forbidden): namespaces \"zandrel-collector-agent\" is forbidden: User "
        "\"dev\" cannot get resource \"namespaces\"\n",
        "error: the server doesn't have a resource type \"namespace\"\n", "exit status 1", ""})
    EXPECT_EQ(UnreachableMessage(output), std::nullopt) << output;
}

// The server's answer may hold anything, kubectl's own words too: after "Error from server", in
// an admission webhook's message or an Invalid answer, on its line or on lines of their own.
TEST(ClusterReachTest, KubectlsWordsInTheServersAnswerAreTheServers) {
  const std::string said[] = {
      "The connection to the server 127.0.0.1:1 was refused - did you specify the right host or "
      "port?",
      "Unable to connect to the server: dial tcp: lookup api.corp: no such host",
      "Unable to connect to the server: i/o timeout",
      "Unable to connect to the server: tls: failed to verify certificate: x509: unknown authority",
      "error: You must be logged in to the server (Unauthorized)",
      "error: error validating \"ns.yaml\": error validating data: failed to download openapi: "
      "Unauthorized",
  };
  for (const std::string& words : said)
    for (const std::string& answer :
         {"Error from server (Forbidden): admission webhook \"policy.corp\" denied the request: " +
              words,
          "Error from server: " + words,
          "Error from server (InternalError): Internal error occurred: failed calling webhook "
          "\"scan.corp\": " +
              words,
          "The DaemonSet \"zdr-k8s-agent\" is invalid: spec.template: " + words,
          "Error from server (Forbidden): admission webhook \"policy.corp\" denied the request: "
          "no\n" +
              words,
          "Warning: " + words}) {
      EXPECT_EQ(UnreachableMessage(answer + "\n"), std::nullopt) << answer;
      // kubectl's own line alone is one.
      EXPECT_NE(UnreachableMessage("E1221 06:00:43.279808    9083 memcache.go:265] x\n" + words),
                std::nullopt)
          << words;
    }
}

TEST(ClusterReachTest, HintNamesTheRunsCluster) {
  EXPECT_EQ(UnreachableHint({"/k c", "prod"}),
            "  Hint: check the kubeconfig's server and credentials (kubectl --kubeconfig '/k c' "
            "--context prod cluster-info)\n");
}

}  // namespace
}  // namespace installer
