// Finding and binding a runtime library that is opened at run time rather
// than linked: the search order, the symbol table and the error text. It does
// not keep the library: the caller owns the handle it returns.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

namespace rtload {

// The folder of the running program, or "" where /proc/self/exe is not there.
std::string programFolder();

// The places to try, in order: `first` where it is given (a path a setting or
// an installer names), then `file` beside the program, in ../lib of the
// program's folder, and last by name in the system's library folders.
std::vector<std::string> candidates(const std::string& first, const char* file);

// Binds the calls of one opened candidate; `need` records the first call it
// misses, so that the search can say which one.
class Symbols {
 public:
  explicit Symbols(void* handle) : handle_(handle) {}

  template <class F>
  bool need(const char* name, F* fn)
  {
    if (want(name, fn)) return true;
    if (missing_.empty()) missing_ = name;
    return false;
  }

  // A call the runtime may lack without being turned down.
  template <class F>
  bool want(const char* name, F* fn)
  {
    *fn = reinterpret_cast<F>(dlsym(handle_, name));
    return *fn != nullptr;
  }

  void* handle() const { return handle_; }
  const std::string& missing() const { return missing_; }

 private:
  void* handle_;
  std::string missing_;
};

// Opens the candidates in turn and hands the first that opens to `bind`; a
// candidate for which `bind` returns false is closed and the next is tried.
// Returns the handle, or nullptr with `error` naming the library and, where
// one opened, the call it lacks.
template <class Bind>
void* open(const std::vector<std::string>& places, Bind&& bind, std::string* error);

namespace detail {
void* openOne(const std::string& path, std::string* why);
void closeOne(void* handle);
}  // namespace detail

// Closes a handle open() returned.
inline void unload(void* handle) { detail::closeOne(handle); }

template <class Bind>
void* open(const std::vector<std::string>& places, Bind&& bind, std::string* error)
{
  std::string notFound, lacking;
  for (const std::string& path : places) {
    std::string why;
    void* h = detail::openOne(path, &why);
    if (!h) {
      if (notFound.empty()) notFound = why;
      continue;
    }
    Symbols s(h);
    if (bind(s)) {
      if (error) error->clear();
      return h;
    }
    detail::closeOne(h);
    if (lacking.empty())
      lacking = path + " lacks " + (s.missing().empty() ? std::string("a call it needs") : s.missing());
  }
  if (error) {
    if (!lacking.empty())
      *error = lacking;
    else if (!notFound.empty())
      *error = notFound;
    else
      *error = "no place to look for the runtime";
  }
  return nullptr;
}

// A runtime's table of calls (a struct whose `handle` is null until it is
// bound), searched for once, on the first call that needs it.
template <class Table>
class Once {
 public:
  using Bind = bool (*)(Symbols&, Table*);
  explicit Once(Bind bind) : bind_(bind) {}

  // The table; `places` gives the candidates when the search is still to do.
  template <class Places>
  const Table& get(Places&& places)
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!searched_) {
      searched_ = true;
      loadLocked(places());
    }
    return table_;
  }

  // Binds the runtime at `path` instead of searching; refused once one is
  // bound, as callers may hold objects of it.
  bool use(const std::string& path)
  {
    std::lock_guard<std::mutex> g(lock_);
    if (table_.handle) return false;
    searched_ = true;
    return loadLocked({path});
  }

  // Why no runtime is bound, "" once one is; valid until the next use().
  const char* error()
  {
    std::lock_guard<std::mutex> g(lock_);
    return table_.handle ? "" : error_.c_str();
  }

 private:
  bool loadLocked(const std::vector<std::string>& places)
  {
    Table t;
    t.handle = open(places, [&t, this](Symbols& s) { return bind_(s, &t); }, &error_);
    if (!t.handle) return false;
    table_ = t;
    return true;
  }

  Bind bind_;
  std::mutex lock_;
  bool searched_ = false;
  Table table_;
  std::string error_;
};

}  // namespace rtload
