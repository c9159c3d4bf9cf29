#pragma once
// What a source tells, kept for a test: its receptions, its states (with when, since the
// collector was made), its failures and how often it finished.

#include "receive_test_support.h"
#include "source.h"

#include <QElapsedTimer>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

namespace tavik::testing {

struct SourceCollector {
    std::vector<Reception> receptions;
    std::vector<QString> states;
    std::vector<qint64> state_times; // ms since the collector was made
    std::vector<QString> failures;
    int finished = 0;
    QElapsedTimer clock;

    explicit SourceCollector(receive::Source& source)
    {
        clock.start();
        QObject::connect(&source, &receive::Source::received, [this](const Reception& r) { receptions.push_back(r); });
        QObject::connect(&source, &receive::Source::stateChanged, [this](const QString& s) {
            states.push_back(s);
            state_times.push_back(clock.elapsed());
        });
        QObject::connect(&source, &receive::Source::failed, [this](const QString& s) { failures.push_back(s); });
        QObject::connect(&source, &receive::Source::finished, [this] { ++finished; });
    }
    std::vector<int> numbers() const
    {
        std::vector<int> out;
        for (const Reception& r : receptions)
            out.push_back(frame_number_of(r));
        return out;
    }
    int states_starting(const QString& prefix) const
    {
        int count = 0;
        for (const QString& s : states)
            count += s.startsWith(prefix) ? 1 : 0;
        return count;
    }
    // The first state from `from` on that starts with the prefix, or -1.
    int find(const QString& prefix, std::size_t from = 0) const
    {
        for (std::size_t i = from; i < states.size(); ++i)
            if (states[i].startsWith(prefix))
                return static_cast<int>(i);
        return -1;
    }
    std::string last() const { return states.empty() ? std::string("(none)") : states.back().toStdString(); }
};

} // namespace tavik::testing
