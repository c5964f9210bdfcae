// Times building and serialising generated API documents of growing size, to show both stay
// linear. Prints one line per size; run it by hand: build/bench/apidoc_bench [max_apis].
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apidoc/build.hpp"
#include "apidoc/serialize.hpp"

namespace {

constexpr int kApisPerController = 20;

// A descriptor with `apiCount` apis of two parameters each. Api names are scrambled so that the
// path keys do not arrive in sorted order.
descriptor::XmlApplication makeApplication(int apiCount) {
  descriptor::XmlApplication application;
  // The texts made here live in the application's store, as decoded ones do.
  auto keep = [&application](const std::string& text) { return application.Texts.decoded.keep(text); };
  application.ApplicationName = "Bench <app> & co";
  auto& controllers = application.Controllers.ControllerList;
  const char* methods[] = {"GET", "post", "Put", "delete", "fetch"};
  std::uint32_t scramble = 2463534242u;
  for (int i = 0; i < apiCount; ++i) {
    if (i % kApisPerController == 0) {
      descriptor::XmlController controller;
      controller.Name = keep("controller" + std::to_string(i / kApisPerController));
      controller.Desc = keep("Controller number " + std::to_string(i / kApisPerController));
      controller.Dir = "dir/sub";
      controllers.push_back(std::move(controller));
    }
    scramble ^= scramble << 13;
    scramble ^= scramble >> 17;
    scramble ^= scramble << 5;
    descriptor::XmlApi api;
    api.Name = keep("api" + std::to_string(scramble % 1000000u) + "_" + std::to_string(i));
    api.Desc = keep("Does thing \"" + std::to_string(i) + "\" with caf\xC3\xA9 <b>");
    api.Function = keep("function" + std::to_string(i));
    api.Table = "t_table";
    api.Method = methods[i % 5];
    for (int p = 0; p < 2; ++p) {
      descriptor::XmlApiParam param;
      param.Name = keep("param" + std::to_string(p));
      param.Type = "string";
      param.TransType = "query";
      param.Desc = "Parameter description";
      param.Ref = "ref";
      param.Must = p == 0;
      param.DefaultValue = "0";
      api.ParamList.push_back(std::move(param));
    }
    api.Return.Success = {"Result", "Success"};
    api.Return.Failure = {"Error", "Failure"};
    controllers.back().Apis.push_back(std::move(api));
  }
  return application;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int maxApis = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::printf("%10s %12s %12s %12s %12s %12s\n", "apis", "bytes", "build s", "build MB/s", "write s",
              "write MB/s");
  for (const int apis : {1000, 100000, 1000000}) {
    if (apis > maxApis) break;
    const descriptor::XmlApplication application = makeApplication(apis);

    auto start = std::chrono::steady_clock::now();
    const apidoc::Swagger document = apidoc::buildApiDocument(application);
    const double buildSeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    const std::string bytes = apidoc::serializeApiDocument(document);
    const double writeSeconds = secondsSince(start);

    // Both rates are given in megabytes of document text per second.
    const double megabytes = double(bytes.size()) / 1e6;
    std::printf("%10d %12zu %12.3f %12.1f %12.3f %12.1f\n", apis, bytes.size(), buildSeconds,
                megabytes / buildSeconds, writeSeconds, megabytes / writeSeconds);
  }
  return 0;
}
