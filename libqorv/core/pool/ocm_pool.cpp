// The page allocator of the secure pool. Free runs are kept in address order and merged on
// release; runs are split from their end, so the first blocks come from the top of the pool and
// the hand-over block at its start survives set-up. Corrupted bookkeeping and releases of
// anything that is not a live block end in abort: carrying on would hand a secret to two owners.
#include "qorv/ocm.h"

#include <bsp/reg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ocm_internal.h"
#include "qorv/osa.h"

namespace {

constexpr std::uint8_t kPageAllocated = 1u << 0;
constexpr std::uint8_t kPageSmallObjects = 1u << 1;
constexpr unsigned kLargestClassSize = 512;
constexpr std::array<unsigned, 8> kClassSizes = {16, 32, 64, 96, 128, 204, 256, 512};
constexpr std::uint32_t kEndOfList = 0;  // never a pool address

struct PageDesc {
    PageDesc* next = nullptr;  // in a free-run list or a size-class list
    std::uint8_t sizeClass = 0;
    std::uint32_t freeObjects = kEndOfList;  // pool address of the first free object
    std::uint8_t flags = 0;
    std::uint8_t runLength = 0;  // first page of a free or allocated run only
    std::uint8_t inUse = 0;
};

struct SizeClass {
    PageDesc* pages = nullptr;  // pages with at least one free object
    unsigned allocations = 0;
};

struct Pool {
    std::uint8_t* memory = nullptr;
    std::array<PageDesc, ocm_pages> pages{};
    PageDesc* freeRuns = nullptr;
    unsigned freePages = 0;
    std::array<SizeClass, kClassSizes.size()> classes{};
    unsigned bytesInUse = 0;
    unsigned peak = 0;
    unsigned lastSize = 0;
    osa_mutex mutex = nullptr;
};

Pool pool;

class PoolLock {
public:
    PoolLock() { osa_mutex_lock(pool.mutex); }
    ~PoolLock() { osa_mutex_unlock(pool.mutex); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

unsigned indexOf(const PageDesc* page)
{
    return static_cast<unsigned>(page - pool.pages.data());
}

std::uint8_t* pageMemory(const PageDesc* page)
{
    return pool.memory + indexOf(page) * ocm_page_size;
}

std::uint32_t poolAddress(const std::uint8_t* p)
{
    return ocm_base + static_cast<std::uint32_t>(p - pool.memory);
}

std::uint8_t* pointerOf(std::uint32_t address)
{
    return pool.memory + (address - ocm_base);
}

// A free object keeps the pool address of the next one in its first four bytes.
std::uint32_t nextFreeObject(std::uint32_t object)
{
    std::uint32_t next;
    std::memcpy(&next, pointerOf(object), sizeof next);
    return next;
}

void setNextFreeObject(std::uint32_t object, std::uint32_t next)
{
    std::memcpy(pointerOf(object), &next, sizeof next);
}

unsigned objectsPerPage(unsigned sizeClass)
{
    return ocm_page_size / kClassSizes[sizeClass];
}

void account(unsigned bytes)
{
    pool.lastSize = bytes;
    pool.bytesInUse += bytes;
    if (pool.bytesInUse > pool.peak)
        pool.peak = pool.bytesInUse;
}

void unaccount(unsigned bytes)
{
    pool.lastSize = bytes;
    pool.bytesInUse -= bytes;
}

void unlinkFrom(PageDesc*& head, PageDesc* page)
{
    for (PageDesc** link = &head; *link != nullptr; link = &(*link)->next) {
        if (*link == page) {
            *link = page->next;
            page->next = nullptr;
            return;
        }
    }
}

bool isListed(const PageDesc* head, const PageDesc* page)
{
    for (; head != nullptr; head = head->next) {
        if (head == page)
            return true;
    }
    return false;
}

// An exact fit is taken whole; otherwise the smallest larger run (the first on ties) gives up its
// last k pages.
PageDesc* takeRun(unsigned k)
{
    if (k == 0 || k > pool.freePages)
        return nullptr;
    PageDesc* best = nullptr;
    for (PageDesc* run = pool.freeRuns; run != nullptr; run = run->next) {
        if (run->runLength == k) {
            best = run;
            break;
        }
        if (run->runLength > k && (best == nullptr || run->runLength < best->runLength))
            best = run;
    }
    if (best == nullptr)
        return nullptr;

    PageDesc* taken = best;
    if (best->runLength == k) {
        unlinkFrom(pool.freeRuns, best);
    } else {
        best->runLength = static_cast<std::uint8_t>(best->runLength - k);
        taken = best + best->runLength;
    }
    for (unsigned i = 0; i < k; ++i) {
        taken[i].flags = kPageAllocated;
        taken[i].runLength = 0;
        taken[i].next = nullptr;
    }
    taken->runLength = static_cast<std::uint8_t>(k);
    pool.freePages -= k;
    return taken;
}

void releaseRun(PageDesc* run)
{
    const unsigned length = run->runLength;
    if (length == 0 || isListed(pool.freeRuns, run) || indexOf(run) + length > ocm_pages)
        std::abort();
    for (unsigned i = 0; i < length; ++i) {
        if (run[i].flags != kPageAllocated)
            std::abort();
    }
    for (unsigned i = 0; i < length; ++i)
        run[i].flags = 0;

    PageDesc* before = nullptr;
    PageDesc* after = pool.freeRuns;
    while (after != nullptr && after < run) {
        before = after;
        after = after->next;
    }
    run->next = after;
    if (before != nullptr)
        before->next = run;
    else
        pool.freeRuns = run;
    pool.freePages += length;

    if (after != nullptr && run + run->runLength == after) {
        run->runLength = static_cast<std::uint8_t>(run->runLength + after->runLength);
        run->next = after->next;
        after->runLength = 0;
        after->next = nullptr;
    }
    if (before != nullptr && before + before->runLength == run) {
        before->runLength = static_cast<std::uint8_t>(before->runLength + run->runLength);
        before->next = run->next;
        run->runLength = 0;
        run->next = nullptr;
    }
}

// The free list is built downwards, so the highest-addressed object is handed out first.
PageDesc* carvePage(unsigned sizeClass)
{
    PageDesc* page = takeRun(1);
    if (page == nullptr)
        return nullptr;
    const std::uint32_t first = poolAddress(pageMemory(page));
    const unsigned size = kClassSizes[sizeClass];
    std::uint32_t head = kEndOfList;
    for (unsigned i = 0; i < objectsPerPage(sizeClass); ++i) {
        const std::uint32_t object = first + i * size;
        setNextFreeObject(object, head);
        head = object;
    }
    page->freeObjects = head;
    page->flags = kPageAllocated | kPageSmallObjects;
    page->sizeClass = static_cast<std::uint8_t>(sizeClass);
    page->inUse = 0;
    page->next = pool.classes[sizeClass].pages;
    pool.classes[sizeClass].pages = page;
    return page;
}

void* mallocSmall(unsigned n)
{
    unsigned sizeClass = 0;
    while (kClassSizes[sizeClass] < n)
        ++sizeClass;
    SizeClass& cls = pool.classes[sizeClass];

    PoolLock lock;
    if (cls.pages == nullptr && carvePage(sizeClass) == nullptr)
        return nullptr;
    PageDesc* page = cls.pages;
    const std::uint32_t object = page->freeObjects;
    page->freeObjects = nextFreeObject(object);
    ++page->inUse;
    if (page->freeObjects == kEndOfList)
        unlinkFrom(cls.pages, page);
    ++cls.allocations;
    account(kClassSizes[sizeClass]);
    return pointerOf(object);
}

void* mallocLarge(unsigned n)
{
    const unsigned pages = (n + ocm_page_size - 1) / ocm_page_size;
    PoolLock lock;
    PageDesc* run = takeRun(pages);
    if (run == nullptr)
        return nullptr;
    account(pages * ocm_page_size);
    return pageMemory(run);
}

void freeSmall(PageDesc* page, std::uint32_t object, unsigned offset)
{
    const unsigned sizeClass = page->sizeClass;
    const unsigned size = kClassSizes[sizeClass];
    if (offset % size != 0 || offset / size >= objectsPerPage(sizeClass) || page->inUse == 0)
        std::abort();
    for (std::uint32_t free = page->freeObjects; free != kEndOfList; free = nextFreeObject(free)) {
        if (free == object)
            std::abort();  // released twice
    }

    SizeClass& cls = pool.classes[sizeClass];
    const bool wasFull = page->freeObjects == kEndOfList;
    setNextFreeObject(object, page->freeObjects);
    page->freeObjects = object;
    --page->inUse;
    --cls.allocations;
    unaccount(size);
    if (wasFull) {
        page->next = cls.pages;
        cls.pages = page;
    }
    if (page->inUse == 0) {
        unlinkFrom(cls.pages, page);
        page->flags = kPageAllocated;
        page->freeObjects = kEndOfList;
        page->runLength = 1;
        releaseRun(page);
    }
}

}  // namespace

namespace qorv::ocm {

void pool_init()
{
    // A repeated set-up starts from an empty pool and must not leave the old lock behind.
    osa_mutex previousLock = pool.mutex;
    pool = Pool{};
    if (previousLock != nullptr)
        osa_mutex_destroy(previousLock);
    pool.memory = static_cast<std::uint8_t*>(bsp::physToPtr(ocm_base));
    osa_mutex_create(&pool.mutex, "ocmutex");
    pool.pages[0].runLength = ocm_pages;
    pool.freeRuns = &pool.pages[0];
    pool.freePages = ocm_pages;
}

void peak_restart()
{
    pool.peak = pool.bytesInUse;
}

unsigned peak()
{
    return pool.peak;
}

}  // namespace qorv::ocm

void* ocm_malloc(unsigned n)
{
    if (pool.memory == nullptr)
        return nullptr;
    return n > kLargestClassSize ? mallocLarge(n) : mallocSmall(n);
}

void* ocm_calloc(unsigned count, unsigned size)
{
    const std::uint64_t bytes = std::uint64_t(count) * size;
    if (bytes > UINT32_MAX)
        return nullptr;
    void* p = ocm_malloc(static_cast<unsigned>(bytes));
    if (p != nullptr)
        std::memset(p, 0, bytes);
    return p;
}

bool ocm_contains(const void* p)
{
    const auto* byte = static_cast<const std::uint8_t*>(p);
    return pool.memory != nullptr && byte >= pool.memory && byte < pool.memory + ocm_size;
}

void ocm_free(void* p)
{
    if (!ocm_contains(p))
        std::abort();
    auto* byte = static_cast<std::uint8_t*>(p);
    const unsigned index = static_cast<unsigned>(byte - pool.memory) / ocm_page_size;
    const unsigned offset = static_cast<unsigned>(byte - pool.memory) % ocm_page_size;
    PageDesc* page = &pool.pages[index];

    PoolLock lock;
    if ((page->flags & kPageAllocated) == 0)
        std::abort();
    if ((page->flags & kPageSmallObjects) != 0) {
        freeSmall(page, poolAddress(byte), offset);
        return;
    }
    if (offset != 0 || page->runLength == 0)
        std::abort();
    unaccount(page->runLength * ocm_page_size);
    releaseRun(page);
}

unsigned ocm_bytes_in_use()
{
    return pool.bytesInUse;
}

unsigned ocm_free_pages()
{
    return pool.freePages;
}

unsigned ocm_last_size()
{
    return pool.lastSize;
}
