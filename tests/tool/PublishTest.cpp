#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gateway/beacons/BeaconBook.h"
#include "gateway/history/HistoryWriter.h"
#include "gateway/mqtt/MosquittoClient.h"
#include "platform/dispatch/RealTimeDispatch.h"
#include "tests/tool/RunTool.h"

namespace brenloft_test {
namespace {

using brenloft::MosquittoClient;
using brenloft::MqttClient;
using Kind = brenloft::BeaconEvent::Kind;

// A socket on a port of its own that accepts connections and says nothing.
class SilentListener {
 public:
  SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const auto place = reinterpret_cast<sockaddr*>(&address);
    if (::bind(socket_, place, size) != 0 || ::listen(socket_, 8) != 0) throw std::runtime_error("listen");
    ::getsockname(socket_, place, &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(socket_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t port() const { return port_; }
  /// Waits for somebody to connect, who is left without a word.
  void accept() const { ::accept(socket_, nullptr, nullptr); }

 private:
  const int socket_;
  uint16_t port_ = 0;
};

uint16_t freePort() {
  return SilentListener().port();
}

// Who reads everything, with as much patience as it needs.
class Subscriber {
 public:
  explicit Subscriber(uint16_t port)
      : client_({.host = "127.0.0.1", .port = port, .clientId = "subscriber" + std::to_string(port)}) {
    client_.connect();
  }

  /// What is retained, by topic, and every row that came; until `isEnough`.
  bool wait(const std::function<bool()>& isEnough) {
    constexpr int kTries = 6'000;
    for (int i = 0; i < kTries && !isEnough(); ++i) {
      pollfd ready{client_.wakeDescriptor(), POLLIN, 0};
      ::poll(&ready, 1, 10);
      for (const MqttClient::Event& event : client_.takeEvents()) handle(event);
    }
    return isEnough();
  }
  bool waitFor(const std::string& topic, const std::string& payload) {
    return wait([&] { return newest[topic] == payload; });
  }

  bool hasRows(int64_t first, int64_t last) const {
    return std::distance(rows.lower_bound(first), rows.upper_bound(last)) == last - first + 1;
  }

  std::map<std::string, std::string> newest;
  std::set<int64_t> rows;
  int subscriptions = 0;  // that the broker has taken: what is published from then on arrives

 private:
  static constexpr const char* kSubscribed = "subscribed";

  void handle(const MqttClient::Event& event) {
    if (std::holds_alternative<MqttClient::Lost>(event)) client_.connect();
    if (std::holds_alternative<MqttClient::Greeted>(event)) {
      client_.subscribe("#");
      client_.publish(1, {.topic = kSubscribed, .payload = "1"});
    }
    const auto* arrived = std::get_if<MqttClient::Arrived>(&event);
    if (arrived == nullptr) return;
    if (arrived->message.topic == kSubscribed) return void(++subscriptions);
    newest[arrived->message.topic] = arrived->message.payload;
    if (!arrived->message.topic.ends_with("/batch")) return;
    const std::string& text = arrived->message.payload;
    constexpr std::string_view kKey = "\"seq\":";
    for (std::size_t at = 0; (at = text.find(kKey, at)) != std::string::npos; at += kKey.size())
      rows.insert(std::stoll(text.substr(at + kKey.size())));
  }

  MosquittoClient client_;
};

// The real one. Without it there is nothing to test.
class PublishTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!hasProgram("mosquitto")) GTEST_SKIP() << "no mosquitto";
    writeFile(folder_ / "conf", "listener " + std::to_string(port_) + " 127.0.0.1\n" + "user root\n" +
                                    "allow_anonymous true\n");
  }
  void configure(const std::string& more) {
    writeFile(folder_ / "conf", "listener " + std::to_string(port_) + " 127.0.0.1\nuser root\n" + more);
  }
  void startBroker() {
    broker_ = std::make_unique<RunningProgram>(
        std::vector<std::string>{"mosquitto", "-c", folder_.file("conf")}, "");
  }
  std::vector<std::string> publish(const std::vector<std::string>& more) const {
    std::vector<std::string> command{toolPath(),    "publish",         "--gateway", "gw",
                                     "--container", folder_.file("c"), "--config",  "/dev/null"};
    command.insert(command.end(), more.begin(), more.end());
    return command;
  }
  std::string address(const std::string& scheme = "mqtt", const std::string& host = "127.0.0.1") const {
    return scheme + "://" + host + ":" + std::to_string(port_);
  }
  // A history of a minute; the number of its last row.
  int64_t makeHistory() const {
    const std::string capture = folder_.file("capture");
    EXPECT_EQ(runTool({"simulate", "--out", capture}).status, 0);
    EXPECT_EQ(runTool({"scan", "--source", "capture:" + capture, "--history", "--format", "none",
                       "--container", folder_.file("c"), "--config", "/dev/null"})
                  .status,
              0);
    return std::stoll(runTool({"history", "count", "--container", folder_.file("c")}).out);
  }
  // The first line of a publisher that cannot do its work.
  std::string complaint(const std::vector<std::string>& options) const {
    auto command = publish(options);
    std::string line = "exec";
    for (const std::string& word : command) line += " '" + word + "'";
    RunningProgram program({"sh", "-c", line + " 2>&1"}, "");
    return program.readLines(1);
  }

  const uint16_t port_ = freePort();
  test::TemporaryFolder folder_;
  std::unique_ptr<RunningProgram> broker_;
};

TEST_F(PublishTest, EveryRowArrivesThoughTheBrokerComesLateAndIsKilled) {
  const int64_t first = makeHistory();
  RunningProgram publisher(publish({"--broker", address(), "--from", "all", "--max-rate", "300"}), "");
  startBroker();
  Subscriber subscriber(port_);
  EXPECT_TRUE(subscriber.waitFor("brenloft/gw/status", "online"));
  broker_->signal(SIGKILL);
  broker_->end();
  startBroker();
  EXPECT_TRUE(subscriber.wait([&] { return subscriber.subscriptions == 2; }));
  // Of the rows before, a broker that is killed may have acknowledged some and forgotten them.
  const int64_t last = makeHistory();
  EXPECT_TRUE(subscriber.wait([&] { return subscriber.hasRows(first + 1, last); }));
  publisher.signal(SIGTERM);
  EXPECT_TRUE(subscriber.waitFor("brenloft/gw/status", "offline"));
  EXPECT_EQ(publisher.end(), 0);
  EXPECT_EQ(runTool({"publish", "--broker", address(), "--gateway", "gw", "--container", folder_.file("c"),
                     "--all"})
                .status,
            0);
  // They are sent again by the one who knows of it.
  Subscriber late(port_);
  EXPECT_TRUE(late.wait([&] { return late.subscriptions == 1; }));
  RunningProgram again(publish({"--broker", address(), "--from", "all"}), "");
  EXPECT_TRUE(late.wait([&] { return late.hasRows(1, last); }));
  EXPECT_EQ(std::ssize(late.rows), last) << "and no others";
}

TEST_F(PublishTest, HearsAndPublishesInOneProcessAndLeavesNothingWhenForgotten) {
  startBroker();
  {
    Subscriber subscriber(port_);
    const std::string beacon = "C0-C1-5C-00-00-02";
    RunningProgram both(publish({"--broker", address(), "--source", "demo?paced", "--discover", "all",
                                 "--only", beacon, "--history-interval", "10s"}),
                        "");
    EXPECT_TRUE(subscriber.wait([&] {
      return subscriber.newest["brenloft/gw/beacon/" + beacon + "/presence"] == "home" &&
             subscriber.newest.contains("brenloft/gw/beacon/" + beacon + "/state") &&
             subscriber.newest.contains("homeassistant/device/brenloft_gw_" + beacon + "/config");
    }));
    for (const auto& [topic, payload] : subscriber.newest)
      EXPECT_EQ(topic.find("C0-C1-5C-00-00-01"), std::string::npos) << topic;
    both.signal(SIGTERM);
    EXPECT_TRUE(subscriber.waitFor("brenloft/gw/status", "offline"));
    EXPECT_EQ(both.end(), 0);
  }
  EXPECT_EQ(
      runTool(std::vector<std::string>{"publish", "--gateway", "gw", "--broker", address(), "--all"}).status,
      0);
  Subscriber later(port_);
  RunningProgram marker({"mosquitto_pub", "-p", std::to_string(port_), "-r", "-t", "zzz", "-m", "end"}, "");
  EXPECT_TRUE(later.waitFor("zzz", "end"));
  EXPECT_EQ(later.newest.size(), 1U) << later.newest.begin()->first;
}

TEST_F(PublishTest, AnAccessListIsTold) {
  makeHistory();
  writeFile(folder_ / "acl", "topic readwrite brenloft/gw/status\ntopic readwrite brenloft/gw/info\n");
  configure("allow_anonymous true\nacl_file " + folder_.file("acl") + "\n");
  startBroker();
  RunningProgram publisher(
      {"sh", "-c",
       "exec '" + toolPath() + "' publish --gateway gw --config /dev/null --container '" + folder_.file("c") +
           "' --from all --broker " + address() + " 2>&1"},
      "");
  const std::string& lines = publisher.readLines(3);
  EXPECT_NE(lines.find("connected\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("the broker's access list refuses"), std::string::npos) << lines;
  publisher.signal(SIGTERM);
  EXPECT_EQ(publisher.end(), 0);
}

TEST_F(PublishTest, RefusalsAreToldByTheirReason) {
  makeHistory();
  const std::string script = R"(
set -e
new='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes'
openssl req -x509 $new -keyout ca.key -out ca.pem -days 2 -subj /CN=ca
openssl req -x509 $new -keyout other.key -out other.pem -days 2 -subj /CN=other
for name in localhost elsewhere; do
  openssl req $new -keyout $name.key -out $name.csr -subj /CN=$name
  openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem -days 2
done
openssl x509 -req -in localhost.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out old.pem -days -1
cp localhost.key old.key
mosquitto_passwd -b -c users gateway right
)";
  ASSERT_EQ(
      runProgram({"sh", "-c", "cd '" + folder_.path().string() + "' && (" + script + ") >log 2>&1"}).status,
      0)
      << contentsOf(folder_ / "log");
  writeFile(folder_ / "login", "gateway\nwrong\n");
  const auto brokerWith = [&](const std::string& certificate) {
    broker_.reset();
    configure("allow_anonymous false\npassword_file " + folder_.file("users") + "\ncafile " +
              folder_.file("ca.pem") + "\ncertfile " + folder_.file(certificate + ".pem") + "\nkeyfile " +
              folder_.file(certificate + ".key") + "\n");
    startBroker();
    Subscriber probe(port_);
    probe.wait([&, tries = 0]() mutable { return ++tries > 30; });
  };
  const std::string broker = address("mqtts", "localhost");
  const auto ca = folder_.file("ca.pem");
  brokerWith("localhost");
  const std::string unknown = complaint({"--broker", broker, "--ca", folder_.file("other.pem")});
  EXPECT_NE(unknown.find("certificate verify failed, self-signed certificate"), std::string::npos) << unknown;
  EXPECT_NE(complaint({"--broker", broker, "--ca", ca}).find("Not authorized"), std::string::npos);
  EXPECT_NE(complaint({"--broker", broker, "--ca", ca, "--login", folder_.file("login")}).find("chmod 600"),
            std::string::npos);
  ::chmod(folder_.file("login").c_str(), 0600);
  const std::string wrong = complaint({"--broker", broker, "--ca", ca, "--login", folder_.file("login")});
  EXPECT_NE(wrong.find("Not authorized"), std::string::npos) << wrong;
  brokerWith("elsewhere");
  const std::string name = complaint({"--broker", broker, "--ca", ca});
  EXPECT_NE(name.find("host name verification failed"), std::string::npos) << name;
  brokerWith("old");
  const std::string old = complaint({"--broker", broker, "--ca", ca});
  EXPECT_NE(old.find("certificate has expired"), std::string::npos) << old;
  EXPECT_EQ(runTool({"publish", "--broker", "mqtt://me:hush@host"}).err.find("hush"), std::string::npos);
}

// What Home Assistant finds at a broker, were it to connect at that moment.
class RetainedTest : public PublishTest {
 protected:
  // A gateway that hears nothing but what a test says.
  struct Gateway {
    Gateway(std::filesystem::path container, std::string gatewayName)
        : folder(std::move(container)), name(std::move(gatewayName)) {
      std::filesystem::create_directories(folder);
      auto opened = brenloft::HistoryWriter::open(folder / brenloft::kHistoryFileName, {}, dispatch,
                                                  dispatch->mainQueue(), [](const auto&) {});
      if (!opened) throw std::runtime_error(opened.error().text);
      history = *std::move(opened);
    }
    void hears(std::chrono::seconds ago = std::chrono::seconds(0)) {
      brenloft::Reading reading{.beacon = kBeacon, .heard = dispatch->date() - ago, .rssi = -60};
      reading.raw.temperature = reading.shown.temperature = 2100;
      history->accept(reading);
      history->flush();
    }
    void says(Kind kind) {
      const char* flags = kind == Kind::found ? "p|" : "|";
      history->accept(brenloft::BeaconEvent{kBeacon, dispatch->date(), kind},
                      {brenloft::BeaconBook::kOwner, kBeacon.text(), flags});
      history->flush();
    }

    const std::filesystem::path folder;
    const std::string name;
    const std::shared_ptr<platform::RealTimeDispatch> dispatch = platform::RealTimeDispatch::make();
    std::unique_ptr<brenloft::HistoryWriter> history;
    std::unique_ptr<RunningProgram> publisher;
  };

  void publishOf(Gateway& gateway, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> command{toolPath(),    "publish",      "--gateway",  gateway.name,
                                     "--container", gateway.folder, "--config",   "/dev/null",
                                     "--broker",    address(),      "--discover", "all"};
    command.insert(command.end(), more.begin(), more.end());
    gateway.publisher = std::make_unique<RunningProgram>(command, "");
  }
  void restartBroker(int signal) {
    broker_->signal(signal);
    broker_->end();
    startBroker();
  }

  std::map<std::string, std::string> retained() const {
    MosquittoClient client({.host = "127.0.0.1", .port = port_, .clientId = "home"});
    client.connect();
    std::map<std::string, std::string> found;
    for (int i = 0; i < 1'000; ++i) {
      pollfd ready{client.wakeDescriptor(), POLLIN, 0};
      ::poll(&ready, 1, 10);
      for (const MqttClient::Event& event : client.takeEvents()) {
        if (std::holds_alternative<MqttClient::Lost>(event)) client.connect();
        if (std::holds_alternative<MqttClient::Greeted>(event)) {
          client.subscribe("#");
          client.publish(1, {.topic = "end", .payload = "end"});  // comes back behind what is retained
        }
        const auto* arrived = std::get_if<MqttClient::Arrived>(&event);
        if (arrived == nullptr) continue;
        if (arrived->message.topic == "end") return found;
        if (arrived->message.isRetained) found[arrived->message.topic] = arrived->message.payload;
      }
    }
    return found;
  }
  // "online home 2": the gateway's status, the beacon's presence, and the row that its state is of.
  std::string view(const std::string& gateway) const {
    auto found = retained();
    const std::string begin = "brenloft/" + gateway + '/';
    const auto word = [&](const std::string& topic) { return found.contains(topic) ? found[topic] : "-"; };
    const std::string state = word(begin + "beacon/" + kBeacon.text() + "/state");
    return word(begin + "status") + ' ' + word(begin + "beacon/" + kBeacon.text() + "/presence") + ' ' +
           (state == "-" ? state : valueOf(state, "seq"));
  }
  testing::AssertionResult becomes(const std::function<std::string()>& look,
                                   const std::string& expected) const {
    std::string seen;
    for (int i = 0; i < 300 && (seen = look()) != expected; ++i) ::poll(nullptr, 0, 100);
    return (seen == expected ? testing::AssertionSuccess() : testing::AssertionFailure()) << seen;
  }
  testing::AssertionResult becomes(const std::string& expected) const {
    return becomes([this] { return view("gw"); }, expected);
  }

  inline static const auto kBeacon = brenloft::BeaconId::sensor("C0-C1-5C-00-00-01");
};

TEST_F(RetainedTest, StaleValuesGoAndDoNotComeBack) {
  startBroker();
  Gateway gateway(folder_ / "c", "gw");
  gateway.says(Kind::found);
  gateway.hears(std::chrono::seconds(45));  // fresh for another fifteen
  publishOf(gateway);
  EXPECT_TRUE(becomes("online home 2"));
  gateway.publisher->signal(SIGKILL);
  EXPECT_TRUE(becomes("offline home 2"));
  publishOf(gateway);
  EXPECT_TRUE(becomes("online home 2"));
  restartBroker(SIGKILL);  // it has forgotten everything
  EXPECT_TRUE(becomes("online home 2"));
  EXPECT_TRUE(becomes("online home -")) << "silent";
  gateway.publisher.reset();
  restartBroker(SIGKILL);
  publishOf(gateway);
  // Discovery comes behind what is so now.
  EXPECT_TRUE(becomes(
      [&] { return std::to_string(retained().count("homeassistant/device/brenloft_gw/config")); }, "1"));
  EXPECT_EQ(view("gw"), "online home -");
  gateway.says(Kind::lost);
  EXPECT_TRUE(becomes("online not_home -"));
  gateway.says(Kind::found);
  gateway.hears();
  EXPECT_TRUE(becomes("online home 5"));
}

TEST_F(RetainedTest, BrokerThatKeepsValuesForgetsThemInTime) {
  configure("allow_anonymous true\npersistence true\npersistence_location " + folder_.path().string() +
            "/\n");
  startBroker();
  Gateway gateway(folder_ / "c", "gw");
  gateway.says(Kind::found);
  gateway.hears(std::chrono::seconds(48));
  publishOf(gateway);
  EXPECT_TRUE(becomes("online home 2"));
  gateway.publisher->signal(SIGTERM);
  gateway.publisher->end();
  restartBroker(SIGTERM);
  EXPECT_TRUE(becomes("offline home 2")) << "kept";
  EXPECT_TRUE(becomes("offline home -"));
}

TEST_F(RetainedTest, GatewaysOfOneBeaconDoNotOverrideEachOther) {
  startBroker();
  Gateway a(folder_ / "a", "a");
  Gateway b(folder_ / "b", "b");
  for (Gateway* one : {&a, &b}) {
    one->says(Kind::found);
    one->hears();
    publishOf(*one, {"--shared-ids"});
  }
  const auto presence = [&] {
    return view("a") + ", " + view("b") + ", together " +
           retained()["brenloft/_shared/beacon/" + kBeacon.text() + "/presence"];
  };
  EXPECT_TRUE(becomes(presence, "online home 2, online home 2, together home"));
  a.says(Kind::lost);
  EXPECT_TRUE(becomes(presence, "online not_home 2, online home 2, together home"));
  b.publisher->signal(SIGKILL);
  EXPECT_TRUE(becomes(presence, "online not_home 2, offline home 2, together not_home"));
  const auto found = retained();
  EXPECT_EQ(found.count("homeassistant/device/brenloft_" + kBeacon.text() + "/config"), 1U);
  EXPECT_EQ(found.count("homeassistant/device/brenloft_a_" + kBeacon.text() + "/config"), 0U);
}

TEST_F(PublishTest, EndsAtOnceBesideABrokerThatSaysNothing) {
  makeHistory();
  const SilentListener silent;
  for (const char* scheme : {"mqtt://127.0.0.1:", "mqtts://127.0.0.1:"}) {
    RunningProgram publisher(publish({"--broker", scheme + std::to_string(silent.port())}), "");
    silent.accept();
    publisher.signal(SIGTERM);
    EXPECT_EQ(publisher.end(), 0);
  }
}

}  // namespace
}  // namespace brenloft_test
