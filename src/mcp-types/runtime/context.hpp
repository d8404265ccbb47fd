// Task-local values: an immutable chain of typed key/value pairs that a
// scoped guard installs for the current thread. Spawned work captures the
// current context and installs it around its body, so a tool call's request
// context (credential, overrides, model, caller keys) follows the work it
// starts without anyone reading the process environment.
#pragma once

#include <memory>
#include <utility>

namespace qx::types {

// Identity of one context slot. Keys are compared by address, so each is
// declared once (usually as a static in the module that owns the value).
template <class T>
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

class Context {
 public:
  // The context installed on this thread (the empty one when none is).
  static const Context& current();
  static Context empty() { return Context(); }

  template <class T>
  const T* get(const Key<T>& key) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == &key) return static_cast<const T*>(n->value());
    }
    return nullptr;
  }

  // A new context with `value` under `key`, shadowing any earlier value.
  template <class T>
  Context derive(const Key<T>& key, T value) const {
    return Context(std::make_shared<TypedNode<T>>(node_, &key, std::move(value)));
  }

  Context clone() const { return *this; }

 private:
  struct Node {
    Node(std::shared_ptr<const Node> p, const void* k) : parent(std::move(p)), key(k) {}
    virtual ~Node() = default;
    virtual const void* value() const = 0;
    std::shared_ptr<const Node> parent;
    const void* key;
  };
  template <class T>
  struct TypedNode final : Node {
    TypedNode(std::shared_ptr<const Node> p, const void* k, T v)
        : Node(std::move(p), k), stored(std::move(v)) {}
    const void* value() const override { return &stored; }
    T stored;
  };

  Context() = default;
  explicit Context(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

  friend class WithContext;
  static Context swap_current(Context replacement);

  std::shared_ptr<const Node> node_;
};

// Installs a context on this thread for the guard's lifetime.
class WithContext {
 public:
  explicit WithContext(Context ctx) : previous_(Context::swap_current(std::move(ctx))) {}
  ~WithContext() { Context::swap_current(std::move(previous_)); }
  WithContext(const WithContext&) = delete;
  WithContext& operator=(const WithContext&) = delete;

 private:
  Context previous_;
};

// Installs the current context extended by one value.
template <class T>
class WithContextValue {
 public:
  WithContextValue(const Key<T>& key, T value)
      : guard_(Context::current().derive(key, std::move(value))) {}

 private:
  WithContext guard_;
};

}  // namespace qx::types
