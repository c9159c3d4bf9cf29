#pragma once
// An MQTT broker of a ground-station network. libmosquitto runs on a thread of its own
// (connect, read, reconnect with backoff); each message goes to the Qt thread through a
// queued call and is read there.

#include "mqtt_credentials.h"
#include "mqtt_message.h"
#include "source.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace tavik::receive {

// From the credentials file (first line the user name, second the password) when the
// address names one, else the address's user name or MQTT_USER, and MQTT_PASSWORD.
// Throws std::runtime_error when the file cannot be read; the message holds no secret.
MqttCredentials read_mqtt_credentials(const SourceAddress& address);

class MqttSource : public Source {
    Q_OBJECT
public:
    explicit MqttSource(const SourceAddress& address, QObject* parent = nullptr);
    ~MqttSource() override;
    void start() override;
    void stop() override;
    std::uint64_t skipped() const override;
    std::uint64_t faults(MessageFault fault) const { return faults_[static_cast<std::size_t>(fault)]; }
    std::uint64_t retained() const { return retained_; } // skipped as well

    // A broker that has not accepted the connection by then is tried again later.
    static constexpr int kConnectTimeoutMs = 10000;
    // A broker whose host vanished without a word is given up when neither a message nor
    // the answer to a ping came for one to two of these.
    static constexpr int kKeepAliveS = 30;
    // Before start(); the client takes 5 s or more.
    void set_keepalive_s(int seconds) { keepalive_s_ = seconds; }

protected:
    void retry() override {}

private:
    void run();
    bool end_thread(); // false when it was not running
    bool wait(int delay_ms); // false when stopping
    void post_state(const QString& state);
    void take_message(const QByteArray& topic, const QByteArray& payload, std::int64_t arrival_ms);

    static void on_connect(::mosquitto* mosq, void* self, int rc);
    static void on_subscribe(::mosquitto* mosq, void* self, int mid, int count, const int* granted);
    static void on_disconnect(::mosquitto* mosq, void* self, int rc);
    static void on_message(::mosquitto* mosq, void* self, const ::mosquitto_message* message);

    MqttCredentials credentials_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string refusal_; // the broker's answer when it refused the connection (loop thread)
    bool subscribed_ok_ = false; // loop thread
    int disconnect_rc_ = 0;      // why the client closed the connection itself (loop thread)
    int keepalive_s_ = kKeepAliveS;
    std::array<std::uint64_t, 7> faults_{};
    std::uint64_t retained_ = 0;
};

} // namespace tavik::receive
