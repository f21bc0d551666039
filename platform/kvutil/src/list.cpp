// Locked doubly linked lists over caller-owned link words.
#include "kvlist.h"

#include <pthread.h>

#include <cstddef>
#include <new>

static_assert(sizeof(d_ListLink) == 3 * sizeof(void*), "three link words");
static_assert(offsetof(d_ListLink, owner) == 2 * sizeof(void*), "owner is the third word");
static_assert(sizeof(void*) != 8 || sizeof(d_List) == 72, "list record layout");
static_assert(sizeof(pthread_mutex_t) <= sizeof(((d_List*)nullptr)->lock), "lock fits the list record");
static_assert(alignof(pthread_mutex_t) <= alignof(uint64_t), "lock alignment");

namespace {

constexpr uint32_t kListMagic = 0x644C6973u;  // "dLis"

pthread_mutex_t* lockOf(d_List* list) { return reinterpret_cast<pthread_mutex_t*>(list->lock); }

bool valid(const d_List* list) { return list && list->magic == kListMagic; }

d_ListLink* linkOf(void* element) { return static_cast<d_ListLink*>(element); }

class Guard {
 public:
  explicit Guard(d_List* list) : m_list(list) { pthread_mutex_lock(lockOf(m_list)); }
  ~Guard() { pthread_mutex_unlock(lockOf(m_list)); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  d_List* m_list;
};

void clearLink(d_ListLink* e)
{
  e->prev = nullptr;
  e->next = nullptr;
  e->owner = nullptr;
}

// Links `e` (free) between `before` and `after`; either may be null.
void linkBetween(d_List* list, d_ListLink* before, d_ListLink* e, d_ListLink* after)
{
  e->prev = before;
  e->next = after;
  e->owner = list;
  if (before) before->next = e;
  else list->head = e;
  if (after) after->prev = e;
  else list->tail = e;
  ++list->count;
}

void unlink(d_List* list, d_ListLink* e)
{
  if (e->prev) e->prev->next = e->next;
  else list->head = e->next;
  if (e->next) e->next->prev = e->prev;
  else list->tail = e->prev;
  if (list->count) --list->count;
  clearLink(e);
}

bool canAdd(const d_List* list, const d_ListLink* e) { return valid(list) && e && !e->owner; }

}  // namespace

extern "C" {

d_List* d_ListInit(d_List* list)
{
  if (!list) return nullptr;
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
  list->magic = 0;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return nullptr;
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(new (list->lock) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) return nullptr;
  list->magic = kListMagic;
  return list;
}

int d_ListClose(d_List* list)
{
  if (!valid(list)) return -1;
  int detached = 0;
  {
    Guard g(list);
    for (d_ListLink* e = list->head; e;) {
      d_ListLink* next = e->next;
      clearLink(e);
      e = next;
      ++detached;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
    list->magic = 0;
  }
  pthread_mutex_destroy(lockOf(list));
  return detached;
}

int d_ListAddHead(d_List* list, void* element)
{
  if (!valid(list) || !element) return 0;
  Guard g(list);
  d_ListLink* e = linkOf(element);
  if (!canAdd(list, e)) return 0;
  linkBetween(list, nullptr, e, list->head);
  return 1;
}

int d_ListAddTail(d_List* list, void* element)
{
  if (!valid(list) || !element) return 0;
  Guard g(list);
  d_ListLink* e = linkOf(element);
  if (!canAdd(list, e)) return 0;
  linkBetween(list, list->tail, e, nullptr);
  return 1;
}

int d_ListInsert(d_List* list, void* after, void* element)
{
  if (!valid(list) || !element) return 0;
  Guard g(list);
  d_ListLink* e = linkOf(element);
  if (!canAdd(list, e)) return 0;
  if (!after) {
    linkBetween(list, nullptr, e, list->head);
    return 1;
  }
  d_ListLink* a = linkOf(after);
  if (a->owner != list || a == e) return 0;
  linkBetween(list, a, e, a->next);
  return 1;
}

int d_ListInsertAt(d_List* list, uint32_t index, void* element)
{
  if (!valid(list) || !element) return 0;
  Guard g(list);
  d_ListLink* e = linkOf(element);
  if (!canAdd(list, e)) return 0;
  if (index >= list->count) {
    linkBetween(list, list->tail, e, nullptr);
    return 1;
  }
  d_ListLink* at = list->head;
  for (uint32_t i = 0; i < index && at; ++i) at = at->next;
  linkBetween(list, at ? at->prev : list->tail, e, at);
  return 1;
}

void* d_ListRemoveHead(d_List* list)
{
  if (!valid(list)) return nullptr;
  Guard g(list);
  d_ListLink* e = list->head;
  if (e) unlink(list, e);
  return e;
}

void* d_ListRemoveTail(d_List* list)
{
  if (!valid(list)) return nullptr;
  Guard g(list);
  d_ListLink* e = list->tail;
  if (e) unlink(list, e);
  return e;
}

int d_ListRemove(d_List* list, void* element)
{
  if (!valid(list) || !element) return 0;
  Guard g(list);
  d_ListLink* e = linkOf(element);
  if (e->owner != list) return 0;
  unlink(list, e);
  return 1;
}

void* d_ListHead(d_List* list)
{
  if (!valid(list)) return nullptr;
  Guard g(list);
  return list->head;
}

void* d_ListTail(d_List* list)
{
  if (!valid(list)) return nullptr;
  Guard g(list);
  return list->tail;
}

void* d_ListNext(d_List* list, void* element)
{
  if (!valid(list) || !element) return nullptr;
  Guard g(list);
  d_ListLink* e = linkOf(element);
  return e->owner == list ? e->next : nullptr;
}

void* d_ListPrev(d_List* list, void* element)
{
  if (!valid(list) || !element) return nullptr;
  Guard g(list);
  d_ListLink* e = linkOf(element);
  return e->owner == list ? e->prev : nullptr;
}

uint32_t d_ListCount(d_List* list)
{
  if (!valid(list)) return 0;
  Guard g(list);
  return list->count;
}

int d_ListContains(d_List* list, void* element)
{
  if (!valid(list) || !element) return 0;
  Guard g(list);
  return linkOf(element)->owner == list ? 1 : 0;
}

int d_ListLock(d_List* list)
{
  if (!valid(list)) return 0;
  return pthread_mutex_lock(lockOf(list)) == 0 ? 1 : 0;
}

int d_ListUnLock(d_List* list)
{
  if (!valid(list)) return 0;
  return pthread_mutex_unlock(lockOf(list)) == 0 ? 1 : 0;
}

}  // extern "C"
