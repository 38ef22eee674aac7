#include <gtest/gtest.h>

#include "talmora/app/addrs.h"

namespace talmora {
namespace {

// Linux names its bridges, tunnels and container links by prefix.
TEST(IsVirtualAdapter, KnowsLinuxPrefixes) {
  for (const char* v : {"docker0", "veth1a2b3c", "virbr0", "vnet3", "vboxnet0", "vmnet1", "lxcbr0", "lxdbr0",
                        "br-4f2a9c", "podman1", "cni0", "flannel.1", "tun0", "tap1", "wg0", "ztks57abc", "WG1"})
    EXPECT_TRUE(isVirtualAdapter(v)) << v;
}

}  // namespace
}  // namespace talmora
