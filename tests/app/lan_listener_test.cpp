#include "app/LanListener.h"
#include "core/WaitFlag.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

using medra::test::RunPython;

namespace {

TEST(LanAnnouncement, ParseTable)
{
    struct Row {
        std::string datagram;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {"medraBridge1", "Bridge1"}, {std::string("medraOR-3\0garbage", 17), "OR-3"},
        {"medra", std::nullopt},  // the magic alone is no announcement
        {"medr", std::nullopt},      {"MEDRAx", std::nullopt},
        {"xmedrax", std::nullopt},   {std::string("medra\0", 6), ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ParseLanAnnouncement(r.datagram), r.name) << r.datagram;
}

TEST(LanNames, LaterAddressWinsAndNamesAreSorted)
{
    LanListener lan;
    lan.Heard("b", 0x0100A8C0);  // 192.168.0.1
    lan.Heard("a", 0x0200A8C0);
    lan.Heard("b", 0x0300A8C0);
    EXPECT_EQ(lan.GetLanNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(lan.FindAddress("b"), "192.168.0.3");
    EXPECT_EQ(lan.FindAddress("c"), "");
}

TEST(LanNames, BoundedAgainstFloods)
{
    LanListener lan;
    for (int i = 0; i < 10000; ++i)
        lan.Heard("n" + std::to_string(i), 1);
    EXPECT_LE(lan.GetLanNames().size(), 256u);
    lan.Heard("n0", 2);  // a known name is still updated
    EXPECT_EQ(lan.FindAddressRaw("n0"), 2u);
}

// Sends datagrams from a separate sender on loopback to the listener, from
// the given loopback address.
void Send(uint16_t port, const std::vector<std::string>& datagrams, const std::string& from = "127.0.0.1")
{
    std::string script = "import socket, sys\n"
                         "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                         "s.bind((sys.argv[2], 0))\n"
                         "port = int(sys.argv[1])\n"
                         "for d in sys.argv[3:]:\n"
                         "    s.sendto(bytes.fromhex(d), ('127.0.0.1', port))\n";
    std::vector<std::string> args{std::to_string(port), from};
    for (const auto& d : datagrams) {
        std::string hex;
        char buf[3];
        for (unsigned char c : d) {
            std::snprintf(buf, sizeof buf, "%02x", c);
            hex += buf;
        }
        args.push_back(hex);
    }
    auto r = RunPython(script, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

bool PollFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return medra::test::PollUntil(condition, timeoutMs);
}

class LanLoopback : public testing::Test {
protected:
    LanListener lan;
    WaitFlag stop;
    std::atomic<bool> bridgeInUse{true};
    std::thread thread;

    void Start(LanListener::Options o)
    {
        thread = std::thread([this, o] {
            lan.Run(
                stop, [this] { return bridgeInUse.load(); }, o);
        });
    }
    void TearDown() override
    {
        stop.Set();
        if (thread.joinable())
            thread.join();
    }
    static LanListener::Options Loopback()
    {
        LanListener::Options o;
        o.prefix = "127.";
        o.port = 0;  // any free port; the test reads it back
        o.localAddresses = [] { return std::vector<std::string>{"10.0.0.5", "127.0.0.1"}; };
        o.cycleMs = 10;
        return o;
    }
};

TEST_F(LanLoopback, AnnouncementMakesTheBridgeReachable)
{
    Start(Loopback());
    ASSERT_TRUE(PollFor([&] { return lan.BoundPort() != 0; }));
    // Junk first: the listener pauses a second, then still takes the name.
    Send(lan.BoundPort(), {"medra", "hello", std::string("medraBR-7\0xyz", 13)});
    ASSERT_TRUE(PollFor([&] { return !lan.FindAddress("BR-7").empty(); }));
    EXPECT_EQ(lan.FindAddress("BR-7"), "127.0.0.1");
    EXPECT_EQ(lan.GetLanNames(), std::vector<std::string>{"BR-7"});
}

// Bound to the wildcard address: a datagram to another local address than
// the one of the bridges' network is heard too (as a broadcast would be).
TEST_F(LanLoopback, ListensOnTheWildcardAddress)
{
    auto o = Loopback();
    o.localAddresses = [] { return std::vector<std::string>{"127.0.0.2"}; };
    Start(o);
    ASSERT_TRUE(PollFor([&] { return lan.BoundPort() != 0; }));
    Send(lan.BoundPort(), {"medraW-1"});
    ASSERT_TRUE(PollFor([&] { return !lan.FindAddress("W-1").empty(); }));
    EXPECT_EQ(lan.FindAddress("W-1"), "127.0.0.1");
}

// Only senders of the bridges' network are taken: an announcement from
// another address is dropped, the next one from the network is heard.
TEST_F(LanLoopback, AnnouncementsFromOtherNetworksAreIgnored)
{
    auto o = Loopback();
    o.prefix = "127.0.0.1";
    o.localAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    Start(o);
    ASSERT_TRUE(PollFor([&] { return lan.BoundPort() != 0; }));
    Send(lan.BoundPort(), {"medraFOREIGN"}, "127.0.0.2");
    Send(lan.BoundPort(), {"medraOWN"}, "127.0.0.1");
    ASSERT_TRUE(PollFor([&] { return !lan.FindAddress("OWN").empty(); }));
    EXPECT_EQ(lan.GetLanNames(), std::vector<std::string>{"OWN"});
}

TEST(LanSender, PrefixOfWholeNumbers)
{
    struct Row {
        const char* address;
        const char* prefix;
        bool taken;
    };
    const Row rows[] = {
        {"192.168.0.1", "192.168", true},   {"192.168.255.9", "192.168", true}, {"192.169.0.1", "192.168", false},
        {"10.192.168.1", "192.168", false}, {"192.168.0.1", "192.16", false},   {"127.0.0.1", "127.", true},
        {"127.0.0.2", "127.0.0.1", false},  {"127.0.0.12", "127.0.0.1", false}, {"127.0.0.1", "127.0.0.1", true},
    };
    for (const auto& r : rows) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, r.address, &a), 1);
        EXPECT_EQ(IsLanSender(a.s_addr, r.prefix), r.taken) << r.address << " " << r.prefix;
    }
}

TEST_F(LanLoopback, StopFlagEndsTheListenerPromptly)
{
    Start(Loopback());
    ASSERT_TRUE(PollFor([&] { return lan.BoundPort() != 0; }));
    stop.Set();
    thread.join();
    EXPECT_EQ(lan.BoundPort(), 0);
}

TEST_F(LanLoopback, EndsForGoodWithoutABridgeDevice)
{
    bridgeInUse = false;
    Start(Loopback());
    thread.join();  // ends by itself after one cycle
    EXPECT_EQ(lan.BoundPort(), 0);
}

TEST_F(LanLoopback, NoAddressWithThePrefixKeepsTrying)
{
    auto o = Loopback();
    o.prefix = "192.168";
    // The listener looks at the machine's addresses once a cycle: three
    // looks are cycles gone by, and one that went on to listen would not
    // look again.
    // (Shared: the thread ends after this body, in TearDown.)
    const auto looks = std::make_shared<std::atomic<int>>(0);
    o.localAddresses = [looks, addresses = o.localAddresses] {
        ++*looks;
        return addresses();
    };
    Start(o);
    ASSERT_TRUE(PollFor([&] { return looks->load() >= 3; }));
    EXPECT_EQ(lan.BoundPort(), 0);
}

TEST(LanOptions, TestOnlyEnvironmentOverrides)
{
    setenv(kLanPrefixTestEnv, "127.", 1);
    setenv(kLanPortTestEnv, "4501", 1);
    auto o = LanListener::DefaultOptions();
    EXPECT_EQ(o.prefix, "127.");
    EXPECT_EQ(o.port, 4501);
    auto ips = o.localAddresses();
    EXPECT_NE(std::find(ips.begin(), ips.end(), "127.0.0.1"), ips.end());
    setenv(kLanPortTestEnv, "99999", 1);
    EXPECT_EQ(LanListener::DefaultOptions().port, kLanAnnouncePort);
    unsetenv(kLanPrefixTestEnv);
    unsetenv(kLanPortTestEnv);
    auto plain = LanListener::DefaultOptions();
    EXPECT_EQ(plain.prefix, "192.168");
    ips = plain.localAddresses();
    EXPECT_EQ(std::find(ips.begin(), ips.end(), "127.0.0.1"), ips.end());
}

}  // namespace
