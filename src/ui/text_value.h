#pragma once
// An observable text: widgets bound to it always show its current content.

#include <QObject>

#include <string>

namespace lumarest {

class TextValue : public QObject {
    Q_OBJECT
public:
    explicit TextValue(std::string initial = {}, QObject* parent = nullptr);

    const std::string& get() const { return text_; }
    // Every write notifies, also one that leaves the text unchanged.
    void set(std::string text);

signals:
    void written();

private:
    std::string text_;
};

}  // namespace lumarest
