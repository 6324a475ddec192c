// The borrow frame every operation on a document, a view or a node handle runs in:
// the receiver's own borrow, for a handle the document's too, and, after an edit, the
// document's lookup caches brought up to date. Also: finding a handle's node again.
#pragma once
#include <span>

#include "ffi/document.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

enum class Hold : std::uint8_t { None, Shared, Exclusive };

struct Frame {
    bool handle = false;         // the receiver is a view or node handle
    Hold own = Hold::Shared;     // the receiver's own borrow
    Hold document = Hold::None;  // for a handle: the document's borrow
    bool own_inside = false;     // a refused own borrow counts as taken inside (a panic)
};

// One borrow for a scope, of the kind asked for (none: always held).
class ScopedBorrow {
public:
    ScopedBorrow(BorrowCounter& counter, Hold hold) noexcept : counter_(counter), hold_(hold) {
        if (hold_ == Hold::Shared) held_ = try_borrow_shared(counter_);
        if (hold_ == Hold::Exclusive) held_ = try_borrow_exclusive(counter_);
    }
    ~ScopedBorrow() {
        if (!held_ || hold_ == Hold::None) return;
        hold_ == Hold::Shared ? release_shared(counter_) : release_exclusive(counter_);
    }
    ScopedBorrow(const ScopedBorrow&) = delete;
    ScopedBorrow& operator=(const ScopedBorrow&) = delete;
    bool held() const noexcept { return held_; }

private:
    BorrowCounter& counter_;
    Hold hold_;
    bool held_ = true;
};

// Brings the record's caches up to date when an edit ends, however it ends.
class EditEnd {
public:
    explicit EditEnd(DocumentRecord* record) noexcept : record_(record) {}
    ~EditEnd() {
        if (record_ != nullptr) roundtrip::after_edit(*record_);
    }
    EditEnd(const EditEnd&) = delete;
    EditEnd& operator=(const EditEnd&) = delete;

private:
    DocumentRecord* record_;
};

// Runs `body(record)` with the borrows of `frame` held; a refused borrow is raised and
// `failed` returned.
template <class R, class F>
R in_frame(PyObject* self, const Frame& frame, R failed, F&& body) {
    return call_guarded(
        [&]() -> R {
            DocumentObject* document = frame.handle ? as_document(as_handle(self)->document) : as_document(self);
            BorrowCounter& own_counter = frame.handle ? as_handle(self)->borrow : document->borrow;
            ScopedBorrow own(own_counter, frame.own);
            if (!own.held()) {
                const bool shared = frame.own == Hold::Shared;
                frame.own_inside ? raise_inside_borrow_refused(shared) : raise_own_borrow_refused(shared);
                return failed;
            }
            ScopedBorrow inside(document->borrow, frame.handle ? frame.document : Hold::None);
            if (!inside.held()) {
                raise_inside_borrow_refused(frame.document == Hold::Shared);
                return failed;
            }
            const Hold on_document = frame.handle ? frame.document : frame.own;
            EditEnd end(on_document == Hold::Exclusive ? document->record : nullptr);
            return body(*document->record);
        },
        failed);
}

// Runs `body(record)` with both shared borrows held; a refused borrow is raised as the
// caller's own (or, with `own_inside`, as one taken inside the operation).
template <class F>
PyObject* read_handle(PyObject* self, bool own_inside, F&& body) {
    return in_frame(self, Frame{true, Hold::Shared, Hold::Shared, own_inside}, static_cast<PyObject*>(nullptr),
                    std::forward<F>(body));
}

// The handle's node, or nullptr with KeyError(`stale`) raised.
inline const YamlNode* resolve_handle(PyObject* self, const DocumentRecord& record, const char* stale) {
    auto* handle = as_handle(self);
    const YamlNode* node =
        roundtrip::resolve_path(std::span<const YamlNode>(record.roots), handle->root_index, *handle->path);
    if (node == nullptr) PyErr_SetString(PyExc_KeyError, stale);
    return node;
}

// The handle's node for an edit: the node its path leads to, provided it is the node
// the handle was made for; nullptr with KeyError(`stale`) raised otherwise.
inline YamlNode* resolve_for_edit(PyObject* self, DocumentRecord& record, const char* stale) {
    auto* handle = as_handle(self);
    YamlNode* node = roundtrip::resolve_path(std::span<YamlNode>(record.roots), handle->root_index, *handle->path);
    if (node == nullptr || (handle->identity != 0 && node->identity() != handle->identity)) {
        PyErr_SetString(PyExc_KeyError, stale);
        return nullptr;
    }
    return node;
}

// Runs `body(record, node)` on the handle's node under the read frame.
template <class F>
PyObject* with_handle_node(PyObject* self, bool own_inside, const char* stale, F&& body) {
    return read_handle(self, own_inside, [&](DocumentRecord& record) -> PyObject* {
        const YamlNode* node = resolve_handle(self, record, stale);
        if (node == nullptr) return nullptr;
        return body(record, *node);
    });
}

// "Class(kind)", or "Class(<stale>)" once the node is gone.
PyObject* handle_repr(PyObject* self, const char* class_name);

}  // namespace corvane::ffi
