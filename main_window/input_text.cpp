#include "input_text.h"

#include "code_page.h"
#include "text_box.h"

#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace tavik {

InputText::InputText(QTextDocument* document, std::function<bool()> read_elsewhere, QObject* parent)
    : QObject(parent)
    , document_(document)
    , read_elsewhere_(std::move(read_elsewhere))
{
    read_all();
    connect(document_, &QTextDocument::contentsChange, this,
            [this](int position, int, int added) { change(position, added); });
}

void InputText::read_blocks(QTextBlock block, int count, std::string& bytes, std::vector<InputBlock>& outline)
{
    for (int k = 0; k < count && block.isValid(); ++k, block = block.next()) {
        block_bytes_.clear();
        code_page::append_crlf_bytes(block.text(), block_bytes_);
        outline.push_back(outline_block(block_bytes_));
        bytes += block_bytes_;
        if (block.next().isValid())
            bytes.append("\r\n", 2);
    }
}

void InputText::read_all()
{
    if (bytes_.use_count() > 1 || (read_elsewhere_ && read_elsewhere_()))
        bytes_ = std::make_shared<std::string>();
    const std::size_t size = static_cast<std::size_t>(document_->characterCount());
    // The buffer is kept from change to change, but not at the size of a log long gone.
    if (bytes_->capacity() > 2 * size + TextBox::kLargeTextChars)
        std::string().swap(*bytes_);
    bytes_->clear();
    blocks_.clear();
    read_blocks(document_->firstBlock(), document_->blockCount(), *bytes_, blocks_);
}

// A change replaces the blocks from the one holding position to the one holding the end of
// what was added; the blocks before and after them are as they were, in number too.
void InputText::change(int position, int added)
{
    const int count = document_->blockCount();
    const int old_count = static_cast<int>(blocks_.size());
    const QTextBlock first_block = document_->findBlock(position);
    QTextBlock last_block = document_->findBlock(position + added);
    if (!last_block.isValid())
        last_block = document_->lastBlock();
    if (!first_block.isValid()) {
        read_all();
        return;
    }
    const int first = first_block.blockNumber();
    const int new_blocks = last_block.blockNumber() - first + 1;
    const int old_blocks = new_blocks - (count - old_count);
    if (first == 0 && new_blocks == count) {
        read_all();
        return;
    }
    if (new_blocks < 1 || old_blocks < 1 || first + old_blocks > old_count) {
        read_all(); // never seen; whatever the change was, the text stays right
        return;
    }

    std::size_t offset = 0;
    for (int i = 0; i < first; ++i)
        offset += blocks_[static_cast<std::size_t>(i)].bytes + 2;
    std::size_t old_end = offset;
    for (int i = first; i < first + old_blocks; ++i)
        old_end += blocks_[static_cast<std::size_t>(i)].bytes + 2;
    const bool at_end = first + old_blocks == old_count;
    if (at_end)
        old_end -= 2; // the last block has no line end after it
    if (old_end > bytes_->size()) {
        read_all();
        return;
    }

    segment_.clear();
    changed_.clear();
    read_blocks(first_block, new_blocks, segment_, changed_);
    if (bytes_.use_count() > 1 || (read_elsewhere_ && read_elsewhere_()))
        bytes_ = std::make_shared<std::string>(*bytes_);
    bytes_->replace(offset, old_end - offset, segment_);
    const auto at = blocks_.begin() + first;
    if (old_blocks == new_blocks) {
        std::copy(changed_.begin(), changed_.end(), at);
    } else {
        blocks_.erase(at, at + old_blocks);
        blocks_.insert(blocks_.begin() + first, changed_.begin(), changed_.end());
    }
    // Kept for the next keystroke, not at the size of a big paste.
    if (segment_.capacity() > static_cast<std::size_t>(TextBox::kLargeTextChars)) {
        std::string().swap(segment_);
        std::vector<InputBlock>().swap(changed_);
    }
}

} // namespace tavik
