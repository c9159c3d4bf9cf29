/*
 * Connects MqttSource to an MQTT broker with libmosquitto on a thread of its own. start launches
 * run, which connects, loops, reports its state and reconnects with backoff until end_thread sets
 * stopping_ and wakes it. The library callbacks run on that thread; they write refusal_,
 * subscribed_ok_ and disconnect_rc_ for run, and hand messages and state texts to the object's own
 * thread through queued calls. There take_message reads each message and either delivers it or
 * counts its fault, so faults_ and retained_ are touched only on that thread.
 */
#include "mqtt_source.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace tavik::receive {
namespace {

void init_library()
{
    static std::once_flag once;
    // Done once per process, before any client is made; each constructor calls it.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string client_id()
{
    static std::atomic<unsigned> counter{0};
    // The process id and a counter keep the ids of two sources, in one process or in two, apart; a
    // broker drops an older client that reuses an id.
    return "tavik-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

QString error_text(int rc, int saved_errno)
{
    // MOSQ_ERR_ERRNO means the reason is in errno, which the caller saves because later calls may
    // change it.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(saved_errno));
    // The library's texts are sentences; ours go on after them ("...; retrying in 2 s").
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

const char* env(const char* name)
{
    // An unset variable gives an empty text, so assigning it to a std::string never sees a null
    // pointer.
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

MqttCredentials read_mqtt_credentials(const SourceAddress& address)
{
    // A credentials file takes precedence over everything; without one, the address's user
    // overrides MQTT_USER, and the password comes only from MQTT_PASSWORD.
    if (!address.credentials_file.empty())
        return read_credentials_file(address.credentials_file);
    MqttCredentials credentials;
    credentials.user = !address.user.empty() ? address.user : env("MQTT_USER");
    credentials.password = env("MQTT_PASSWORD");
    return credentials;
}

MqttSource::MqttSource(const SourceAddress& address, QObject* parent)
    : Source(address, parent), credentials_(read_mqtt_credentials(address))
{
    init_library();
}

MqttSource::~MqttSource()
{
    // The thread runs on this object and must be joined before its members go; queued calls still
    // waiting are not delivered here, unlike stop.
    end_thread();
}

void MqttSource::start()
{
    // Calling start again while the thread runs does nothing; after end_thread has joined it, a
    // new thread can be started.
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void MqttSource::stop()
{
    if (!end_thread())
        return;
    // What the client took (and acknowledged) before it ended waits as queued calls:
    // delivered now, or it would be lost to whoever destroys the source next.
    QCoreApplication::sendPostedEvents(this);
}

bool MqttSource::end_thread()
{
    if (!thread_.joinable())
        return false;
    {
        // Setting stopping_ under the mutex means wait cannot miss the notification between its
        // check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    return true;
}

bool MqttSource::wait(int delay_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns early when stopping, so a stop during a backoff delay does not wait out the delay.
    wake_.wait_for(lock, std::chrono::milliseconds(delay_ms), [this] { return stopping_.load(); });
    return !stopping_;
}

void MqttSource::post_state(const QString& state)
{
    // The text is copied into the call, which runs say later on the object's own thread.
    QMetaObject::invokeMethod(this, [this, state] { say(state); }, Qt::QueuedConnection);
}

void MqttSource::on_connect(struct mosquitto* mosq, void* self, int rc)
{
    auto* source = static_cast<MqttSource*>(self);
    if (rc != 0) {
        // Kept for run, whose message then shows the broker's reason instead of the loop's error,
        // and which stops the answer timeout from replacing it.
        source->refusal_ = mosquitto_connack_string(rc);
        return;
    }
    source->refusal_.clear();
    // One topic is subscribed at quality of service 1; a failed request disconnects, which ends
    // run's inner loop.
    const int sub = mosquitto_subscribe(mosq, nullptr, source->address().topic.c_str(), 1);
    source->subscribed_ok_ = sub == MOSQ_ERR_SUCCESS;
    if (!source->subscribed_ok_) {
        source->refusal_ = std::string("cannot subscribe: ") + mosquitto_strerror(sub);
        mosquitto_disconnect(mosq);
    }
}

// Listening once the broker has granted the subscription: from then on nothing published
// to the filter passes by.
void MqttSource::on_subscribe(::mosquitto*, void* self, int, int count, const int* granted)
{
    auto* source = static_cast<MqttSource*>(self);
    // Only the first grant is checked, as one topic was asked for; a value above 2 is the broker's
    // refusal.
    if (count < 1 || granted[0] > 2) {
        source->post_state(QStringLiteral("The broker refused the subscription to %1")
                               .arg(QString::fromStdString(source->address().topic)));
        return;
    }
    source->post_state(QStringLiteral("Listening on %1").arg(source->shown_address()));
}

void MqttSource::on_disconnect(::mosquitto*, void* self, int rc)
{
    static_cast<MqttSource*>(self)->disconnect_rc_ = rc;
}

void MqttSource::on_message(struct mosquitto*, void* self, const struct mosquitto_message* message)
{
    auto* source = static_cast<MqttSource*>(self);
    // The broker's stored copy of an old message, sent again on every (re)connect: old
    // news, no reception. Published while we listen, a message comes without the flag.
    if (message->retain) {
        // retained_ is changed on the object's thread, like all counts, not on this loop thread.
        QMetaObject::invokeMethod(source, [source] { ++source->retained_; }, Qt::QueuedConnection);
        return;
    }
    const std::int64_t arrival = now_ms();
    QByteArray topic(message->topic);
    // Past kLongestMessage a message is only counted: no copy of the rest.
    const int length = std::min(message->payloadlen, static_cast<int>(kLongestMessage) + 1);
    // Topic and payload are copied into the call because it runs after this callback has returned.
    QByteArray payload(static_cast<const char*>(message->payload), length);
    QMetaObject::invokeMethod(
        source, [source, topic, payload, arrival] { source->take_message(topic, payload, arrival); },
        Qt::QueuedConnection);
}

void MqttSource::run()
{
    const std::string id = client_id();
    // A clean session with this object as user data, which every callback casts back.
    struct mosquitto* mosq = mosquitto_new(id.c_str(), true, this);
    if (!mosq) {
        post_state(QStringLiteral("Cannot start the MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    mosquitto_connect_callback_set(mosq, &MqttSource::on_connect);
    mosquitto_message_callback_set(mosq, &MqttSource::on_message);
    mosquitto_subscribe_callback_set(mosq, &MqttSource::on_subscribe);
    mosquitto_disconnect_callback_set(mosq, &MqttSource::on_disconnect);
    if (!credentials_.user.empty())
        mosquitto_username_pw_set(mosq, credentials_.user.c_str(),
                                  credentials_.password.empty() ? nullptr : credentials_.password.c_str());
    Backoff backoff;
    const SourceAddress& where = address();
    while (!stopping_) {
        // Cleared per attempt so a reason from the previous connection is not reported again.
        refusal_.clear();
        disconnect_rc_ = 0;
        // Not the blocking connect: a broker that drops packets would hold the thread, and
        // stop() with it, for minutes.
        int rc = mosquitto_connect_async(mosq, where.host.c_str(), where.port, keepalive_s_);
        if (rc != MOSQ_ERR_SUCCESS) {
            const QString error = error_text(rc, errno);
            const int delay = backoff.next_delay_ms();
            post_state(QStringLiteral("Cannot connect: %1; retrying in %2 s").arg(error).arg(delay / 1000));
            // A failed start of the connection, such as an unresolved host, waits out the backoff
            // without running the loop.
            if (!wait(delay))
                break;
            continue;
        }
        bool answered = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        while (!stopping_) {
            // Waits up to 100 ms per pass, so stopping_ is checked at least that often.
            rc = mosquitto_loop(mosq, 100, 1);
            if (rc != MOSQ_ERR_SUCCESS)
                break;
            // Only a successful subscription counts as an answer and resets the backoff, so a
            // broker that accepts and then refuses keeps backing off.
            if (!answered && subscribed_ok_) {
                answered = true;
                backoff.reset();
            }
            if (!answered && refusal_.empty() && std::chrono::steady_clock::now() > give_up) {
                refusal_ = "no answer within " + std::to_string(kConnectTimeoutMs / 1000) + " s";
                break;
            }
        }
        // Saved before the calls below can change errno.
        const int saved_errno = errno;
        // Cleared for the next attempt, where only a new subscription may set it again.
        subscribed_ok_ = false;
        if (stopping_)
            break;
        QString error = refusal_.empty() ? error_text(rc, saved_errno) : QString::fromStdString(refusal_);
        // A broker that went silent is given up by the client itself, whose text for that
        // is "Unknown error"; the loop says so, or only finds the connection closed after.
        const bool silent = rc == MOSQ_ERR_KEEPALIVE || (rc == MOSQ_ERR_NO_CONN && disconnect_rc_ == MOSQ_ERR_KEEPALIVE);
        if (refusal_.empty() && silent)
            error = QStringLiteral("the broker did not answer a ping within %1 s").arg(keepalive_s_);
        const int delay = backoff.next_delay_ms();
        post_state(QStringLiteral("%1: %2; retrying in %3 s")
                       .arg(answered ? QStringLiteral("Connection lost") : QStringLiteral("Cannot connect"), error)
                       .arg(delay / 1000));
        // Closes whatever is left of this connection before waiting; the loop then connects anew.
        mosquitto_disconnect(mosq);
        if (!wait(delay))
            break;
    }
    mosquitto_disconnect(mosq);
    mosquitto_destroy(mosq);
}

void MqttSource::take_message(const QByteArray& topic, const QByteArray& payload, std::int64_t arrival_ms)
{
    // Runs on the object's thread; the address's topic is the filter for finding the station.
    MessageResult result = read_mqtt_message(
        std::string_view(payload.constData(), static_cast<std::size_t>(payload.size())),
        std::string_view(topic.constData(), static_cast<std::size_t>(topic.size())), address().topic,
        address().shown(), arrival_ms);
    if (!result.reception) {
        ++faults_[static_cast<std::size_t>(result.fault)];
        return;
    }
    deliver(*result.reception);
}

std::uint64_t MqttSource::skipped() const
{
    std::uint64_t total = retained_;
    // Index 0 is MessageFault::None and is never a skip; the others and retained messages are.
    for (std::size_t i = 1; i < faults_.size(); ++i)
        total += faults_[i];
    return total;
}

} // namespace tavik::receive
