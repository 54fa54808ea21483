#include "compiler/run.h"

#include "cache/cache.h"
#include "compiler/embedded.h"
#include "platform/cmdline.h"

namespace wexil {

namespace {

runResult failed(Error err) { return runResult{exitStatus{1, 0}, std::move(err)}; }

}  // namespace

runResult run(const buildManifest& m) {
    if (auto checked = verifyEmbeddedArchives(m); !checked) return failed(checked.error());
    auto cache = newRuntimeCache(m);
    if (!cache) return failed(cache.error());
    auto runtime = ensureRuntime(*cache, m);
    if (!runtime) return failed(runtime.error());
    auto bundle = ensureBundle(*cache, m);
    if (!bundle) return failed(bundle.error());
    return launchChild(runtime->primary, runtime->secondary, *bundle, m.nodeFlags, launcherArguments());
}

}  // namespace wexil
