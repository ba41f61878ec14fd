// Preloaded into the ThreadSanitizer runs only (tools/tsan/run), to show the
// sanitizer two hand-overs that Debian's Qt, built without it, makes out of
// its sight. Nothing here is linked into the station.
//
// A QProcess: Qt 6.4 starts the child with clone(CLONE_VM | CLONE_VFORK), so
// until its exec the child runs on the parent's memory, the sanitizer's
// per-thread state included. What it leaves there blinds the sanitizer to
// that parent thread's locks from then on, and every later access of the
// thread looks unordered. Without CLONE_VM the child runs on a copy, as
// after fork(); the parent still waits for the exec.
//
// A queued call (QMetaObject::invokeMethod with a functor): the functor and
// what it captured pass to the other thread under Qt's event-queue lock. The
// functor is wrapped so that every use of it, its call and its destruction,
// is ordered after its posting and after the uses before it.

#include <QObject>

#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>

extern "C" {
void __tsan_acquire(void *addr) __attribute__((weak));
void __tsan_release(void *addr) __attribute__((weak));

typedef int (*CloneFn)(int (*)(void *), void *, int, void *, ...);

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    void *ptid = va_arg(ap, void *);
    void *tls = va_arg(ap, void *);
    void *ctid = va_arg(ap, void *);
    va_end(ap);
    if ((flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~CLONE_VM;
    static const auto real = reinterpret_cast<CloneFn>(dlsym(RTLD_NEXT, "clone"));
    return real(fn, stack, flags, arg, ptid, tls, ctid);
}
}

namespace {

class Ordered : public QtPrivate::QSlotObjectBase {
public:
    explicit Ordered(QtPrivate::QSlotObjectBase *inner) : QSlotObjectBase(&impl), inner_(inner) {}

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *o = static_cast<Ordered *>(self);
        __tsan_acquire(o);
        switch (which) {
        case Destroy:
            o->inner_->destroyIfLastRef();
            delete o;
            return;
        case Call:
            o->inner_->call(receiver, args);
            break;
        case Compare:
            *ret = false;
            break;
        }
        __tsan_release(o);
    }
    QtPrivate::QSlotObjectBase *inner_;
};

} // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                   Qt::ConnectionType type, void *ret)
{
    using Real = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    // Qt's own, the next of that name after this one.
    static const auto real = reinterpret_cast<Real>(
        dlsym(RTLD_NEXT, "_ZN11QMetaObject16invokeMethodImpl"
                         "EP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv"));
    if (!__tsan_acquire || !__tsan_release || !slot)
        return real(object, slot, type, ret);
    auto *ordered = new Ordered(slot);
    __tsan_release(ordered);
    return real(object, ordered, type, ret);
}
