#pragma once

// A workspace that writes down every address it is asked to open and
// answers with what the test set.

#include <QStringList>
#include <QUrl>

#include <map>

#include "Platform/Workspace.h"

class RecordingWorkspace final : public platform::Workspace {
public:
    bool openURL(const QUrl& url) override
    {
        opened.append(url.toString());
        const auto answer = answers.find(url.toString());
        return answer != answers.end() ? answer->second : defaultAnswer;
    }

    QStringList opened;
    std::map<QString, bool> answers;
    bool defaultAnswer = true;
};
