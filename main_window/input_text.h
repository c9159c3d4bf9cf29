#pragma once
// The input box's text as the parser reads it: Windows-1252 bytes, lines joined by CR LF,
// with an outline of its blocks. Both follow the document change by change, so a keystroke
// into a long log converts the blocks it touched and no others.

#include "input_parser.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTextBlock;
class QTextDocument;

namespace tavik {

class InputText : public QObject {
    Q_OBJECT

public:
    // read_elsewhere: whether another thread may still be reading the bytes last shared
    // (a use count that has dropped there is no sign that it has finished); a change then
    // goes into a copy of its own.
    InputText(QTextDocument* document, std::function<bool()> read_elsewhere, QObject* parent = nullptr);

    const std::string& bytes() const { return *bytes_; }
    std::shared_ptr<const std::string> shared_bytes() const { return bytes_; }
    // One entry per block of the document.
    const std::vector<InputBlock>& blocks() const { return blocks_; }

private:
    void change(int position, int added);
    void read_all();
    // Appends the bytes of count blocks from block on, each but the document's last
    // followed by CR LF, and their outlines.
    void read_blocks(QTextBlock block, int count, std::string& bytes, std::vector<InputBlock>& outline);

    QTextDocument* document_;
    std::function<bool()> read_elsewhere_;
    std::shared_ptr<std::string> bytes_ = std::make_shared<std::string>();
    std::vector<InputBlock> blocks_{InputBlock{}};
    std::string block_bytes_;         // one block's, between blocks
    std::string segment_;             // the changed blocks', between changes
    std::vector<InputBlock> changed_; // their outlines
};

} // namespace tavik
