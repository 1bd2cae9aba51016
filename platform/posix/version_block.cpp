// The query of a version-information block. The block is a tree of nodes,
// each: wLength (the whole node with its children), wValueLength (characters
// for text, else bytes), wType (1 text, 0 binary), the key as NUL-terminated
// UTF-16, padding to 4, the value, padding to 4, the children. Offsets are
// aligned from the block's start. The root's wLength bounds the whole walk,
// and every node must lie inside its parent.
#include <cstddef>
#include <cstdint>

#include "platform/posix/resource_bytes.h"
#include "platform/posix/resources.h"

namespace platform::posix {
namespace {

struct node {
  size_t key;        // offsets from the block's start
  size_t key_units;  // without the terminator
  size_t value;
  size_t children;
  size_t end;
  uint16_t value_length;
  bool text;
};

// Reads the node at `at`, which must end by `limit`.
bool read_node(const uint8_t* block, size_t at, size_t limit, node* n) {
  if (at > limit || limit - at < version_node_header) return false;
  size_t length = le16(block + at);
  if (length < version_node_header || length > limit - at) return false;
  n->end = at + length;
  n->value_length = le16(block + at + 2);
  n->text = le16(block + at + 4) == 1;
  n->key = at + version_node_header;
  size_t p = n->key;
  while (true) {
    if (n->end - p < 2) return false;  // the key runs past the node
    if (le16(block + p) == 0) break;
    p += 2;
  }
  n->key_units = (p - n->key) / 2;
  n->value = align4(p + 2);
  size_t value_bytes = n->text ? size_t{n->value_length} * 2 : n->value_length;
  if (value_bytes > 0 && (n->value > n->end || value_bytes > n->end - n->value)) return false;
  n->children = align4(n->value + value_bytes);
  return true;
}

bool key_is(const uint8_t* block, const node& n, const wchar* key, size_t units) {
  if (n.key_units != units) return false;
  for (size_t i = 0; i < units; ++i) {
    if (fold(le16(block + n.key + 2 * i)) != fold(key[i])) return false;
  }
  return true;
}

// Finds the child of `parent` with the given key. False when there is none,
// or when a child before it is damaged.
bool find_child(const uint8_t* block, const node& parent, const wchar* key, size_t units,
                node* out) {
  // Fewer bytes than a header left over at the end are padding.
  for (size_t at = parent.children; at < parent.end && parent.end - at >= version_node_header;) {
    node child;
    if (!read_node(block, at, parent.end, &child)) return false;
    if (key_is(block, child, key, units)) {
      *out = child;
      return true;
    }
    at = align4(child.end);  // a child is at least a header long: the walk moves on
  }
  return false;
}

// A text value is read up to its terminator, which must then lie in the node.
bool terminated_in_node(const uint8_t* block, const node& n) {
  for (size_t p = n.value; p < n.end && n.end - p >= 2; p += 2) {
    if (le16(block + p) == 0) return true;
  }
  return false;
}

}  // namespace

bool version_query_value(const void* block, const wchar* sub_block, const void** value,
                         uint32_t* length) {
  if (block == nullptr || sub_block == nullptr || value == nullptr || length == nullptr) {
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(block);
  node current;
  if (!read_node(bytes, 0, le16(bytes), &current)) return false;

  const wchar* p = sub_block;
  bool string_file_info = false;
  int depth = 0;
  for (;; ++depth) {
    while (*p == u'\\') ++p;
    if (*p == 0) break;
    size_t units = 0;
    while (p[units] != 0 && p[units] != u'\\') ++units;
    if (!find_child(bytes, current, p, units, &current)) return false;
    if (depth == 0) string_file_info = key_is(bytes, current, u"StringFileInfo", 14);
    p += units;
  }

  // An entry of a string table (\StringFileInfo\table\key) is read as a
  // string up to its terminator, whatever its node's type says: it must
  // have one inside its node.
  bool string_entry = string_file_info && depth == 3;
  if ((current.text || string_entry) && !terminated_in_node(bytes, current)) return false;
  *value = bytes + current.value;
  *length = current.value_length;
  return true;
}

}  // namespace platform::posix
