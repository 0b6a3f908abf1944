// VlqxSession.cs: signature capture through the VLQX7310 library's C interface, over P/Invoke.
//
// The library starts its companion signing process (Velsig_WPF_Wrapper.exe in
// VlqxLibrary.CompanionFolder, else in Wrapper/ beside the native library's file), blocks each
// call until the companion has answered, and hands each signing result to one handler on its
// own message thread. The library holds one session per process; VlqxSession is that session.
using System;
using System.Collections.Generic;
using System.Threading;
using System.Threading.Tasks;

namespace Vlqx7310
{
    /// <summary>The process's signing session: opened by Open, closed by Dispose. Results
    /// arrive through SignResult and the tasks of SignAsync, never on the library's own
    /// thread, so their handlers and continuations may call the session.</summary>
    public sealed class VlqxSession : IDisposable
    {
        // Before any of this class's calls is compiled: see Native.Load.
        static VlqxSession()
        {
            global::Vlqx7310.Native.Load();
        }

        static readonly object openGuard = new object();
        static VlqxSession current;  // also what keeps an undisposed session alive

        readonly SynchronizationContext context;
        readonly object state = new object();
        readonly Queue<SignResult> inbox = new Queue<SignResult>();
        bool draining;
        bool disposed;
        Pending pending;

        sealed class Pending
        {
            public readonly TaskCompletionSource<SignResult> Task =
                new TaskCompletionSource<SignResult>(
                    TaskCreationOptions.RunContinuationsAsynchronously);
            public CancellationToken Token;
            public CancellationTokenRegistration Registration;
            public bool Aborting;
        }

        VlqxSession()
        {
            context = SynchronizationContext.Current;
        }

        /// <summary>Raised once for every signing result, in the order they came, on the
        /// synchronization context that was current at Open (the thread pool when there was
        /// none). An exception a handler throws is not caught.</summary>
        public event EventHandler<SignResultEventArgs> SignResult;

        /// <summary>Starts the companion with the pad and the logo (null: none) and opens the
        /// session. The companion is the one in VlqxLibrary.CompanionFolder, else in Wrapper/
        /// beside the native library's file.</summary>
        /// <exception cref="VlqxException">the library refused, e.g. AlreadyInitialized while
        /// a session is open, WrapperState when a companion is already running.</exception>
        public static VlqxSession Open(PadType type, string logoPath = null)
        {
            if (!Enum.IsDefined(typeof(PadType), type))
                throw new ArgumentOutOfRangeException("type", type, "unknown pad type");
            lock (openGuard)
            {
                // Refused here: a refused open in the library would take the live session's
                // results away from it.
                if (current != null) throw new VlqxException(ResultCode.AlreadyInitialized);
                WaitForLibrary(TimeSpan.FromSeconds(5));
                var session = new VlqxSession();
                current = session;
                if (VlqxLibrary.CompanionFolder == null) Native.MakePackagedCompanionRunnable();
                // Null puts the library's own rule back after an earlier folder.
                int code = Native.VLQX7310_SetCompanionFolder(VlqxLibrary.CompanionFolder);
                if (code == (int)ResultCode.Ok)
                    code = Native.VLQX7310_Open((int)type, logoPath, Native.Handler, IntPtr.Zero);
                if (code != (int)ResultCode.Ok)
                {
                    current = null;
                    throw new VlqxException((ResultCode)code, OpenDetail(code));
                }
                return session;
            }
        }

        static string OpenDetail(int code)
        {
            if (code != (int)ResultCode.WrapperState) return null;
            string path = VlqxLibrary.CompanionPath();
            if (path == null)
                return "the companion is Wrapper/Velsig_WPF_Wrapper.exe beside the native library";
            if (!System.IO.File.Exists(path)) return "no companion at " + path;
            return "the companion " + path +
                   " is there: is a process of its name running already, or can it not run (is it" +
                   " executable)?";
        }

        // The library's window comes up on its own thread after loading; before that, open
        // is refused as busy.
        static void WaitForLibrary(TimeSpan timeout)
        {
            DateTime deadline = DateTime.UtcNow + timeout;
            while (!Native.VLQX7310_Ready() && DateTime.UtcNow < deadline) Thread.Sleep(10);
        }

        /// <summary>True while the session is open and the library's window is active.</summary>
        public bool IsReady
        {
            get
            {
                lock (state)
                    if (disposed) return false;
                return Native.VLQX7310_Ready();
            }
        }

        /// <summary>The pad's version text; null when the library gave none (another call
        /// was talking to the companion, or it has gone).</summary>
        public string Version
        {
            get
            {
                ThrowIfDisposed();
                return Native.Take(Native.VLQX7310_GetVersion());
            }
        }

        /// <summary>The pad's serial text; null as for Version.</summary>
        public string Serial
        {
            get
            {
                ThrowIfDisposed();
                return Native.Take(Native.VLQX7310_GetSerial());
            }
        }

        /// <summary>Sends a logo (empty: none) to the companion.</summary>
        public void SetLogo(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            ThrowIfDisposed();
            Check(Native.VLQX7310_SetLogoImage(path));
        }

        /// <summary>Starts a signing; its result comes through SignResult only.</summary>
        public void StartSign(SignOptions options)
        {
            Native.SignParamBlock block = SignRequest.Block(options);
            ThrowIfDisposed();
            Check(SignRequest.Start(options, block));
        }

        /// <summary>Asks the companion to abort the signing; its result still comes.</summary>
        public void Abort()
        {
            ThrowIfDisposed();
            Check(Native.VLQX7310_Abort());
        }

        /// <summary>Signs once. The task ends with the result, whatever its outcome, or
        /// faults with VlqxException when the library refuses to start. Cancelling the token
        /// aborts the signing: the task ends cancelled once the companion has answered, unless
        /// the signing had ended first.</summary>
        /// <exception cref="InvalidOperationException">a signing of SignAsync is still
        /// running.</exception>
        public Task<SignResult> SignAsync(SignOptions options,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            Native.SignParamBlock block = SignRequest.Block(options);
            var mine = new Pending { Token = cancellationToken };
            lock (state)
            {
                ThrowIfDisposedLocked();
                if (pending != null)
                    throw new InvalidOperationException("a signing is already running");
                if (cancellationToken.IsCancellationRequested)
                    return Task.FromCanceled<SignResult>(cancellationToken);
                // Before the start: its result may come before the start returns.
                pending = mine;
            }
            int code = SignRequest.Start(options, block);
            if (code != (int)ResultCode.Ok)
            {
                Finish(mine);
                mine.Task.TrySetException(new VlqxException((ResultCode)code));
                return mine.Task.Task;
            }
            CancellationTokenRegistration registration =
                cancellationToken.Register(() => Cancel(mine));
            bool running;
            lock (state)
            {
                running = pending == mine;
                if (running) mine.Registration = registration;
            }
            // Ended before it could be registered.
            if (!running) registration.Dispose();
            return mine.Task.Task;
        }

        void Cancel(Pending mine)
        {
            lock (state)
            {
                if (pending != mine || disposed) return;
                mine.Aborting = true;
            }
            // Not on the cancelling thread: the abort waits for the companion's answer.
            ThreadPool.QueueUserWorkItem(_ =>
            {
                // Ended meanwhile: an abort now could reach a later signing.
                lock (state)
                    if (pending != mine || disposed) return;
                int code = Native.VLQX7310_Abort();
                // Refused: no aborted result is coming for this signing.
                if (code != (int)ResultCode.Ok && Finish(mine))
                    mine.Task.TrySetCanceled(mine.Token);
            });
        }

        // Detaches mine from the session; false when it was no longer the pending signing.
        bool Finish(Pending mine)
        {
            CancellationTokenRegistration registration;
            lock (state)
            {
                if (pending != mine) return false;
                pending = null;
                registration = mine.Registration;
            }
            registration.Dispose();
            return true;
        }

        /// <summary>Closes the session: no result arrives afterwards, and a signing of
        /// SignAsync still running faults with ObjectDisposedException. Calling it again does
        /// nothing.</summary>
        public void Dispose()
        {
            Pending left;
            CancellationTokenRegistration leftRegistration = default(CancellationTokenRegistration);
            lock (state)
            {
                if (disposed) return;
                disposed = true;
                left = pending;
                pending = null;
                inbox.Clear();
                if (left != null) leftRegistration = left.Registration;
            }
            lock (openGuard)
            {
                Native.VLQX7310_UnInitial();
                if (current == this) current = null;
            }
            if (left != null)
            {
                leftRegistration.Dispose();
                left.Task.TrySetException(new ObjectDisposedException(typeof(VlqxSession).Name));
            }
        }

        void ThrowIfDisposed()
        {
            lock (state) ThrowIfDisposedLocked();
        }

        void ThrowIfDisposedLocked()
        {
            if (disposed) throw new ObjectDisposedException(typeof(VlqxSession).Name);
        }

        static void Check(int code)
        {
            if (code != (int)ResultCode.Ok) throw new VlqxException((ResultCode)code);
        }

        // On the library's message thread: copied, then handed on, so that nothing the host
        // runs for it blocks the thread that records the companion's answers.
        internal static void Arrived(SignResult result)
        {
            VlqxSession session = Volatile.Read(ref current);
            if (session == null) return;
            lock (session.state)
            {
                if (session.disposed) return;
                session.inbox.Enqueue(result);
                if (session.draining) return;
                session.draining = true;
            }
            if (session.context != null)
                session.context.Post(_ => session.Drain(), null);
            else
                ThreadPool.QueueUserWorkItem(_ => session.Drain());
        }

        // One result at a time, in their order.
        void Drain()
        {
            while (true)
            {
                SignResult result;
                Pending mine;
                lock (state)
                {
                    if (inbox.Count == 0 || disposed)
                    {
                        draining = false;
                        return;
                    }
                    result = inbox.Dequeue();
                    mine = pending;
                }
                // Detached first: a handler that disposes the session does not take the result
                // from the signing it ends.
                bool mineEnds = mine != null && Finish(mine);
                try
                {
                    EventHandler<SignResultEventArgs> handlers = SignResult;
                    if (handlers != null) handlers(this, new SignResultEventArgs(result));
                }
                finally
                {
                    if (mineEnds)
                    {
                        if (mine.Aborting && result.Outcome == SignOutcome.Aborted)
                            mine.Task.TrySetCanceled(mine.Token);
                        else
                            mine.Task.TrySetResult(result);
                    }
                }
            }
        }
    }
}
