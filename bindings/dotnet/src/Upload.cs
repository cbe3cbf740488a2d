// One upload task: events while it runs, and a Task that completes with its outcome.
using System;
using System.Diagnostics;
using System.Threading;
using System.Threading.Tasks;

namespace Xpupload
{
    /// <summary>The outcome of an upload, as the <see cref="Upload.Finished"/> event's argument.</summary>
    public sealed class UploadFinishedEventArgs : EventArgs
    {
        /// <summary>Null when the file was uploaded, else the failure with its code.</summary>
        public UploadException Error { get; internal set; }
    }

    /// <summary>
    /// One upload, made by <see cref="XpUploadClient.CreateUpload"/>: attach the handlers, then
    /// <see cref="Start"/>. <see cref="XpUploadClient.UploadAsync"/> does all of it in one call.
    /// </summary>
    /// <remarks>
    /// Threads: <see cref="Progress"/>, <see cref="Finished"/> and <see cref="Canceled"/> are
    /// raised on the library's task thread, one thread for all uploads, so they arrive in order
    /// and never overlap: keep handlers short (starting the next upload from one is fine: the
    /// library holds no lock then). Continuations of <see cref="Completion"/> run on the thread
    /// pool, never on the library's thread.
    /// </remarks>
    public sealed class Upload
    {
        private readonly XpUploadClient client;
        private readonly TaskCompletionSource<bool> outcome =
            new TaskCompletionSource<bool>(TaskCreationOptions.RunContinuationsAsynchronously);
        private readonly RateMeter rate = new RateMeter();
        private readonly Stopwatch clock = new Stopwatch();
        private readonly long knownSize;
        private int finalCallbacks;
        private int started;
        private TaskEnd end;  // the library's details, delivered right before Finished

        internal Upload(XpUploadClient client, string taskId, string path, long knownSize)
        {
            this.client = client;
            this.knownSize = knownSize;
            TaskId = taskId;
            Path = path;
        }

        /// <summary>The library's id of the task.</summary>
        public string TaskId { get; private set; }

        /// <summary>The local file's path.</summary>
        public string Path { get; private set; }

        /// <summary>Progress reports: the library's (at most five a second, none while nothing
        /// new was sent), then one final report at the full size (<see
        /// cref="UploadProgress.IsFinal"/>) right before <see cref="Finished"/> of an upload
        /// that succeeded.</summary>
        public event EventHandler<UploadProgressEventArgs> Progress;

        /// <summary>The upload ended: uploaded, or failed (<see cref="UploadFinishedEventArgs.Error"/>).</summary>
        public event EventHandler<UploadFinishedEventArgs> Finished;

        /// <summary>The upload was cancelled (<see cref="Cancel"/>, or the client disposed).</summary>
        public event EventHandler Canceled;

        /// <summary>Raised together with <see cref="Canceled"/>, for hosts written before it.</summary>
        [Obsolete("Use Canceled")]
        public event EventHandler Stopped;

        /// <summary>Completes when the file is uploaded; faults with <see cref="UploadException"/>,
        /// or for a local file that could not be opened or read with
        /// <see cref="System.IO.FileNotFoundException"/>, <see cref="UnauthorizedAccessException"/>
        /// or <see cref="System.IO.IOException"/> (the error number in its message and
        /// Data["errno"], the <see cref="UploadException"/> as its InnerException); is
        /// cancelled when the upload was cancelled.</summary>
        public Task Completion { get { return outcome.Task; } }

        /// <summary>The last progress report, or null before the first.</summary>
        public UploadProgressEventArgs LastProgress { get; private set; }

        /// <summary>The library's final callbacks for this task so far: exactly one once it has ended.</summary>
        public int FinalCallbacks { get { return Volatile.Read(ref finalCallbacks); } }

        /// <summary>Starts the upload; a second call throws <see cref="InvalidOperationException"/>.</summary>
        public void Start()
        {
            if (Interlocked.Exchange(ref started, 1) == 1)
                throw new InvalidOperationException("the upload was started already");
            clock.Start();
            client.StartTask(this);
        }

        /// <summary>Cancels the upload and returns at once. The outcome follows as
        /// <see cref="Canceled"/> (or <see cref="Finished"/>, if the upload completed first).
        /// Ignored once the upload has ended.</summary>
        public void Cancel() { client.StopTask(TaskId); }

        /// <summary>The former name of <see cref="Cancel"/>.</summary>
        [Obsolete("Use Cancel")]
        public void Stop() { Cancel(); }

        /// <summary>Waits for the outcome: true when uploaded; throws what
        /// <see cref="Completion"/> faults with for a failure and <see cref="OperationCanceledException"/> when cancelled; false when
        /// timeout passed first.</summary>
        public bool Wait(TimeSpan timeout)
        {
            try
            {
                return outcome.Task.Wait(timeout);
            }
            catch (AggregateException e)
            {
                if (e.InnerException is TaskCanceledException)
                    throw new OperationCanceledException("the upload was cancelled: " + Path);
                System.Runtime.ExceptionServices.ExceptionDispatchInfo.Capture(e.InnerException)
                    .Throw();
                throw;
            }
        }

        internal void OnProgress(long fileSize, long uploaded, long speed, long exSpeed,
                                 long gainSpeed, int flowState)
        {
            long measured = rate.Add(clock.ElapsedMilliseconds, uploaded);
            Report(new UploadProgress(fileSize, uploaded, speed, exSpeed, gainSpeed, flowState,
                                      measured, false));
        }

        internal void OnDetails(TaskEnd details) { end = details; }

        internal void OnFinished(int code, string message)
        {
            Interlocked.Increment(ref finalCallbacks);
            var details = end != null && (int)end.Code == code ? end : null;
            var error = code == 0 ? null
                                  : new UploadException((ErrorCode)code, message, Path, details);
            if (error == null) ReportFinal();
            XpUploadClient.Raise(Finished, this, new UploadFinishedEventArgs { Error = error });
            if (error == null) outcome.TrySetResult(true);
            // A local file's failure in .NET form, the library's exception inside it.
            else if (error.OsError != 0)
                outcome.TrySetException(FileErrors.For(error.OsError, Path, null, error));
            else outcome.TrySetException(error);
        }

        internal void OnStopped()
        {
            Interlocked.Increment(ref finalCallbacks);
            XpUploadClient.Raise(Canceled, this, EventArgs.Empty);
#pragma warning disable 618
            XpUploadClient.Raise(Stopped, this, EventArgs.Empty);
#pragma warning restore 618
            outcome.TrySetCanceled();
        }

        // The library's last report may stop short of the size (it reports at most every
        // 200 ms, and a fast upload may make none): a bar gets its 100 % here.
        private void ReportFinal()
        {
            var last = LastProgress;
            long size = last != null ? last.FileSize : knownSize;
            long now = clock.ElapsedMilliseconds;
            if (rate.Count == 0) rate.Add(0, 0);  // no report came: measure from the start
            long measured = rate.Add(now, size);
            Report(last == null
                ? new UploadProgress(size, size, 0, 0, 0, 0, measured, true)
                : new UploadProgress(size, size, last.Speed, last.ExSpeed, last.GainSpeed,
                                     last.FlowState, measured, true));
        }

        private void Report(UploadProgress p)
        {
            var e = new UploadProgressEventArgs(p);
            LastProgress = e;
            XpUploadClient.Raise(Progress, this, e);
        }
    }
}
