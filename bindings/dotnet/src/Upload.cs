// One upload task: events while it runs, and a Task that completes with its outcome.
using System;
using System.Threading;
using System.Threading.Tasks;

namespace Xpupload
{
    public sealed class UploadProgressEventArgs : EventArgs
    {
        public long FileSize { get; internal set; }
        public long Uploaded { get; internal set; }   // bytes; never more than FileSize
        public long Speed { get; internal set; }      // bytes per second, last few seconds
        public long ExSpeed { get; internal set; }    // the service's extra speed (flow state 1)
        public long GainSpeed { get; internal set; }  // what the host may show as speed gained
        public int FlowState { get; internal set; }   // the server's flow state, 0 normal
    }

    public sealed class UploadFinishedEventArgs : EventArgs
    {
        // Null when the file was uploaded, else the failure with its code.
        public UploadException Error { get; internal set; }
    }

    // Made by XpUploadClient.CreateUpload; attach the handlers, then Start().
    //
    // Threads: Progress, Finished and Stopped are raised on the library's task thread, one
    // thread for all uploads, so they arrive in order and never overlap: keep handlers short
    // (starting the next upload from one is fine: the library holds no lock then). Completion's
    // continuations run on the thread pool, never on the library's thread.
    public sealed class Upload
    {
        private readonly XpUploadClient client;
        private readonly TaskCompletionSource<bool> outcome =
            new TaskCompletionSource<bool>(TaskCreationOptions.RunContinuationsAsynchronously);
        private int finalCallbacks;
        private int started;

        internal Upload(XpUploadClient client, string taskId, string path)
        {
            this.client = client;
            TaskId = taskId;
            Path = path;
        }

        public string TaskId { get; private set; }
        public string Path { get; private set; }

        public event EventHandler<UploadProgressEventArgs> Progress;
        public event EventHandler<UploadFinishedEventArgs> Finished;
        public event EventHandler Stopped;

        // Completes when the file is uploaded; faults with UploadException; is cancelled when
        // the upload was stopped (Stop, or the client disposed).
        public Task Completion { get { return outcome.Task; } }

        // The last progress report, or null before the first.
        public UploadProgressEventArgs LastProgress { get; private set; }

        // The library's final callbacks for this task so far: exactly one once it has ended.
        public int FinalCallbacks { get { return Volatile.Read(ref finalCallbacks); } }

        public void Start()
        {
            if (Interlocked.Exchange(ref started, 1) == 1)
                throw new InvalidOperationException("the upload was started already");
            client.StartTask(this);
        }

        // Cancels the upload; returns at once. The outcome follows as Stopped (or Finished, if
        // the upload completed first).
        public void Stop() { client.StopTask(TaskId); }

        // Waits for the outcome: true when uploaded; throws UploadException for a failure and
        // OperationCanceledException when stopped; false when timeout passed first.
        public bool Wait(TimeSpan timeout)
        {
            try
            {
                return outcome.Task.Wait(timeout);
            }
            catch (AggregateException e)
            {
                if (e.InnerException is TaskCanceledException)
                    throw new OperationCanceledException("the upload was stopped: " + Path);
                throw e.InnerException;
            }
        }

        internal void OnProgress(UploadProgressEventArgs e)
        {
            LastProgress = e;
            XpUploadClient.Raise(Progress, this, e);
        }

        internal void OnFinished(int code, string message)
        {
            Interlocked.Increment(ref finalCallbacks);
            var error = code == 0 ? null : new UploadException(code, message, Path);
            XpUploadClient.Raise(Finished, this, new UploadFinishedEventArgs { Error = error });
            if (error == null) outcome.TrySetResult(true);
            else outcome.TrySetException(error);
        }

        internal void OnStopped()
        {
            Interlocked.Increment(ref finalCallbacks);
            XpUploadClient.Raise(Stopped, this, EventArgs.Empty);
            outcome.TrySetCanceled();
        }
    }

    // Background hashing of one file (XpUploadClient.StartHash). Progress is raised on the
    // library's hashing thread after each 512 KiB block; Result completes with the block state
    // list, faults with HashException, or is cancelled by Cancel().
    public sealed class HashJob
    {
        private readonly XpUploadClient client;
        private readonly TaskCompletionSource<byte[][]> result =
            new TaskCompletionSource<byte[][]>(TaskCreationOptions.RunContinuationsAsynchronously);

        internal HashJob(XpUploadClient client, string path)
        {
            this.client = client;
            Path = path;
        }

        public string Path { get; private set; }
        public long FileSize { get; private set; }
        // (file size, offset where the block began)
        public event Action<long, long> Progress;
        public Task<byte[][]> Result { get { return result.Task; } }

        // Withdraws the job: it stops before its next block, and Result is cancelled.
        public void Cancel()
        {
            client.StopHash(this);
            result.TrySetCanceled();
        }

        internal void OnProgress(long fileSize, long offset)
        {
            var handler = Progress;
            if (handler == null) return;
            try { handler(fileSize, offset); }
            catch (Exception e) { client.ReportHandlerException(e); }
        }

        internal void OnFinished(byte[][] states, int code, long fileSize)
        {
            FileSize = fileSize;
            if (code == 0) result.TrySetResult(states);
            else result.TrySetException(new HashException(code, ErrorCode.HashingName(code), Path));
        }
    }
}
