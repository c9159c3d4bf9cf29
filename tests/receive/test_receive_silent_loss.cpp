// Sources whose other end goes away without closing: a TNC that loses power, a receiver
// unplugged from USB, a broker whose host hangs. Each is noticed, said, retried, and what
// arrived before is kept.
//
// A TNC that vanishes is played by taking loopback down. That must never touch the
// machine's own network, so this program first moves into a network of its own (as root,
// or as a user where the system allows user namespaces); where it cannot, those tests skip.

#include "kiss_tcp_source.h"
#include "kiss_test_frames.h"
#include "loopback_broker.h"
#include "mqtt_source.h"
#include "receive_test_support.h"
#include "source_collector.h"
#include "serial_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace tavik;
using namespace tavik::receive;
using namespace tavik::testing;

namespace {

std::string own_network_error = "not tried";

bool set_loopback(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        if (up)
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        else
            request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        own_network_error = std::string("cannot set loopback ") + (up ? "up" : "down") + ": " + std::strerror(errno);
    if (fd >= 0)
        ::close(fd);
    return ok;
}

bool write_file(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// Before any thread starts: a user namespace is only given to a process of one thread.
bool enter_own_network()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            own_network_error = std::string("no network namespace of our own: ") + std::strerror(errno);
            return false;
        }
        // The same user inside, so files and the broker's folder keep their owner.
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n")
            || !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
            own_network_error = "cannot map the user into the new namespace";
            return false;
        }
    }
    return set_loopback(true);
}

bool own_network = false;


SourceAddress address_of(const std::string& text)
{
    const AddressParse parse = parse_source_address(text);
    if (!parse.address)
        throw std::runtime_error(parse.error);
    return *parse.address;
}

void send(QTcpSocket* socket, const std::string& bytes)
{
    socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    socket->flush();
}

// The descriptor of this process's TCP socket from local_port to remote_port on loopback, or -1.
int socket_between(int local_port, int remote_port)
{
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in local{}, remote{};
        socklen_t local_length = sizeof local, remote_length = sizeof remote;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0
            && ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_length) == 0
            && local.sin_family == AF_INET && ntohs(local.sin_port) == local_port
            && ntohs(remote.sin_port) == remote_port)
            return fd;
    }
    return -1;
}

int int_option(int fd, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(fd, level, name, &value, &length) != 0)
        return -1;
    return value;
}

// A TNC on loopback: it keeps the connections it accepts, newest last.
struct Tnc {
    QTcpServer server;
    std::vector<QTcpSocket*> connections;
    Tnc()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("no listener on 127.0.0.1");
        QObject::connect(&server, &QTcpServer::newConnection,
                         [this] { connections.push_back(server.nextPendingConnection()); });
    }
    std::string address() const { return "kiss+tcp://127.0.0.1:" + std::to_string(server.serverPort()); }
};

} // namespace

// Without keepalive a connection whose peer vanished stays established for good: we never
// write, so nothing would ever fail.
TEST(KissTcpSource, ConnectedSocketProbesASilentPeer)
{
    struct Case {
        const char* what;
        bool set;
        KissTcpSource::KeepAlive keepalive;
        int idle, interval, probes;
    };
    const Case cases[] = {
        {"as shipped", false, {}, 60, 10, 6},
        {"set", true, {7, 3, 4}, 7, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tnc tnc;
        KissTcpSource source(address_of(tnc.address()));
        if (c.set)
            source.set_keepalive(c.keepalive);
        SourceCollector got(source);
        source.start();
        ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1 && tnc.connections.size() == 1; }))
            << got.last();
        EXPECT_EQ(got.last(), "Listening on " + tnc.address());
        const int fd = socket_between(tnc.connections[0]->peerPort(), tnc.server.serverPort());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
        EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
        EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), c.probes);
        source.stop();
    }
}

// The TNC's host loses power or its network: no FIN, no RST, nothing more. The probes go
// unanswered, the loss is said, and the source comes back when the TNC does.
TEST(KissTcpSource, TncThatVanishesIsNoticedAndComesBack)
{
    if (!own_network)
        GTEST_SKIP() << "loopback cannot be taken down here: " << own_network_error;
    Tnc tnc;
    KissTcpSource source(address_of(tnc.address()));
    source.set_keepalive({1, 1, 3});
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return tnc.connections.size() == 1 && got.states_starting("Listening on") == 1; }));
    send(tnc.connections[0], kiss_frame(0, frame_bytes(numbered_frame(1))) + kiss_frame(0, frame_bytes(numbered_frame(2)))
                                 + kiss_frame(0, frame_bytes(numbered_frame(3))).substr(0, 50));
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 2; }));
    // Quiet a while longer than the first probe's wait: silence alone ends nothing.
    wait_for([] { return false; }, 2500);
    ASSERT_EQ(got.states_starting("Connection lost"), 0) << got.last();

    ASSERT_TRUE(set_loopback(false)) << own_network_error;
    const qint64 gone_at = got.clock.elapsed();
    const bool noticed = wait_for([&] { return got.states_starting("Connection lost") == 1; }, 30000);
    ASSERT_TRUE(set_loopback(true)) << own_network_error;
    ASSERT_TRUE(noticed) << got.last();
    const int lost = got.find("Connection lost");
    std::cout << "[ measured ] a vanished TNC noticed after " << got.state_times[lost] - gone_at
              << " ms (probes after 1 s of silence, every 1 s, 3 of them)\n";
    EXPECT_EQ(got.states[lost].toStdString(), "Connection lost: Connection timed out; retrying in 1 s");
    EXPECT_EQ(source.counts().bad_frames, 1u); // the half frame cut off

    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 2 && tnc.connections.size() == 2; }, 40000))
        << got.last();
    send(tnc.connections[1], kiss_frame(0, frame_bytes(numbered_frame(4))));
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 3; }));
    EXPECT_EQ(got.numbers(), (std::vector<int>{1, 2, 4}));
    source.stop();
}

// The TNC restarted and forgot the connection without a word reaching us (it was
// unreachable meanwhile): our side still thinks it open, and since we never write, only a
// probe draws the new TNC's RST.
TEST(KissTcpSource, TncThatRestartedUnseenIsNoticedAtTheFirstProbe)
{
    if (!own_network)
        GTEST_SKIP() << "no network of our own to forget a connection in: " << own_network_error;
    Tnc tnc;
    KissTcpSource source(address_of(tnc.address()));
    source.set_keepalive({2, 1, 10});
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return tnc.connections.size() == 1 && got.states_starting("Listening on") == 1; }));
    send(tnc.connections[0], kiss_frame(0, frame_bytes(numbered_frame(1))));
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 1; }));

    // In repair mode a socket is closed without FIN or RST: the TNC's side is gone unseen.
    const int on = 1;
    ASSERT_EQ(::setsockopt(static_cast<int>(tnc.connections[0]->socketDescriptor()), IPPROTO_TCP, TCP_REPAIR, &on,
                           sizeof on),
              0)
        << std::strerror(errno);
    tnc.connections[0]->abort();
    const qint64 forgotten_at = got.clock.elapsed();
    wait_for([] { return false; }, 500);
    ASSERT_EQ(got.states_starting("Connection lost"), 0) << "noticed without a probe: " << got.last();

    ASSERT_TRUE(wait_for([&] { return got.states_starting("Connection lost") == 1; }, 30000)) << got.last();
    const int lost = got.find("Connection lost");
    std::cout << "[ measured ] a restarted TNC noticed after " << got.state_times[lost] - forgotten_at
              << " ms (first probe after 2 s of silence): " << got.states[lost].toStdString() << "\n";
    // The answer to the first probe, long before the ten unanswered ones would end it.
    EXPECT_LT(got.state_times[lost] - forgotten_at, 8000);
    EXPECT_TRUE(got.states[lost].endsWith("; retrying in 1 s")) << got.states[lost].toStdString();
    EXPECT_FALSE(got.states[lost].contains("timed out")) << got.states[lost].toStdString();

    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 2 && tnc.connections.size() == 2; }, 10000))
        << got.last();
    send(tnc.connections[1], kiss_frame(0, frame_bytes(numbered_frame(2))));
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 2; }));
    EXPECT_EQ(got.numbers(), (std::vector<int>{1, 2}));
    source.stop();
}

namespace {

struct PseudoTerminal {
    int master = -1;
    std::string name;
    PseudoTerminal()
    {
        int slave = -1;
        char path[256] = {};
        if (::openpty(&master, &slave, path, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal");
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        ::close(slave); // the source opens its own
        name = path;
    }
    ~PseudoTerminal() { hang_up(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    void write(const std::string& text) const
    {
        if (::write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("cannot write to the pseudo-terminal");
    }
    // As a USB receiver pulled out: the other side's reads end.
    void hang_up()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
};

} // namespace

// The receiver is unplugged and plugged in again: the same path (as a udev rule's link
// gives it) names a new device. A line cut off by the unplugging is counted and never
// joined to the first line of the new device.
TEST(SerialSource, UnpluggedReceiverIsNoticedAndPickedUpAgainUnderItsPath)
{
    char pattern[] = "/tmp/tavik-serial-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const std::filesystem::path link = folder / "lora-receiver";
    auto first = std::make_unique<PseudoTerminal>();
    std::filesystem::create_symlink(first->name, link);

    SerialSource source(address_of("serial:" + link.string()));
    SourceCollector got(source);
    source.start();
    ASSERT_EQ(got.states_starting("Listening on"), 1) << got.last();
    const std::string a = numbered_frame(1).hex(), b = numbered_frame(2).hex(), c = numbered_frame(3).hex();
    first->write("12:00:01 " + a + "\r\n" + "12:00:02 " + b.substr(0, 100));
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 1; }));
    wait_for([] { return false; }, 200); // the half line is read too

    std::filesystem::remove(link);
    first->hang_up();
    const qint64 unplugged_at = got.clock.elapsed();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Connection lost") == 1; }, 5000)) << got.last();
    const int lost = got.find("Connection lost");
    std::cout << "[ measured ] an unplugged receiver noticed after " << got.state_times[lost] - unplugged_at
              << " ms: " << got.states[lost].toStdString() << "\n";
    EXPECT_EQ(got.states[lost].toStdString(), "Connection lost: the device is gone; retrying in 1 s");
    EXPECT_EQ(source.counts().broken_lines, 1u);

    // Still away at the next attempts: said, and waited for longer each time.
    ASSERT_TRUE(wait_for([&] { return got.find("Cannot open", lost) >= 0; }, 5000)) << got.last();
    EXPECT_TRUE(got.states[got.find("Cannot open", lost)].endsWith("No such file or directory; retrying in 2 s"))
        << got.states[got.find("Cannot open", lost)].toStdString();

    // Plugged in again: a new device behind the same name.
    first.reset();
    PseudoTerminal second;
    std::filesystem::create_symlink(second.name, link);
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 2; }, 10000)) << got.last();
    second.write("12:00:03 " + c + "\n");
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 2; })) << source.skipped();
    EXPECT_EQ(got.numbers(), (std::vector<int>{1, 3}));
    EXPECT_EQ(got.receptions[1].time_label, "12:00:03");
    EXPECT_EQ(source.counts().other_lines, 0u);
    EXPECT_EQ(source.skipped(), 1u);
    source.stop();
    std::filesystem::remove_all(folder);
}

// The broker's host hangs: its system still takes our bytes, but no answer comes. The
// client's ping goes unanswered, the loss is said, and the source comes back with the broker.
TEST(MqttSource, BrokerThatHangsIsNoticedByItsUnansweredPing)
{
    LoopbackBroker broker;
    const std::string address = "mqtt://127.0.0.1:" + std::to_string(broker.port()) + "/tinygs/+/+/tele/rx";
    MqttSource source(address_of(address));
    source.set_keepalive_s(5);
    SourceCollector got(source);
    source.start();
    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 1; })) << got.last();
    {
        Publisher publisher(broker.port());
        for (int n = 1; n <= 10; ++n)
            publisher.publish("tinygs/a/yard/tele/rx", station_message(n));
        ASSERT_TRUE(publisher.wait_all());
    }
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 10; }));

    broker.pause();
    const qint64 hung_at = got.clock.elapsed();
    const bool noticed = wait_for([&] { return got.states_starting("Connection lost") == 1; }, 30000);
    broker.resume();
    ASSERT_TRUE(noticed) << got.last();
    const int lost = got.find("Connection lost");
    std::cout << "[ measured ] a hung broker noticed after " << got.state_times[lost] - hung_at
              << " ms (keepalive 5 s)\n";
    EXPECT_EQ(got.states[lost].toStdString(),
              "Connection lost: the broker did not answer a ping within 5 s; retrying in 1 s");

    ASSERT_TRUE(wait_for([&] { return got.states_starting("Listening on") == 2; }, 30000)) << got.last();
    {
        Publisher publisher(broker.port());
        for (int n = 11; n <= 20; ++n)
            publisher.publish("tinygs/a/yard/tele/rx", station_message(n));
        ASSERT_TRUE(publisher.wait_all());
    }
    ASSERT_TRUE(wait_for([&] { return got.receptions.size() == 20; }));
    std::vector<int> expected(20);
    for (int n = 1; n <= 20; ++n)
        expected[n - 1] = n;
    EXPECT_EQ(got.numbers(), expected);
    source.stop();
}

int main(int argc, char** argv)
{
    own_network = enter_own_network();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
