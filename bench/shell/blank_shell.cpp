// The shell with an empty start page in place of the web client, to tell the
// shell's own start-up and memory cost from the client's. Its asset store
// (bench/shell/blank-page) defines vismo::assets::web(); the reference below
// makes the linker take that one before the client's.
#include "core/asset_store.h"
#include "shell/run.h"

namespace vismo::assets {
const AssetStore& web();
}

int main(int argc, char** argv) {
    [[maybe_unused]] volatile auto store = &vismo::assets::web;
    return vismo::run(argc, argv);
}
