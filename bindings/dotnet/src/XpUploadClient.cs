// The upload library for this process. The library is a process-wide singleton, so there is
// at most one client; constructing it initialises the library, Dispose finishes it (fini).
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;

namespace Xpupload
{
    /// <summary>One library log line (<see cref="XpUploadClient.Log"/>).</summary>
    public sealed class LogEventArgs : EventArgs
    {
        /// <summary>1 error, 2 info, 3 developer trace.</summary>
        public int Level { get; internal set; }

        /// <summary>"LEVEL thread file:line function: message".</summary>
        public string Line { get; internal set; }
    }

    /// <summary>
    /// The upload library for this process. The library is a process-wide singleton, so there
    /// is at most one client; constructing it initialises the library, <see cref="Dispose"/>
    /// finishes it.
    /// </summary>
    /// <remarks>
    /// Exit on Mono: the library's threads never end, and Mono (6.8, Debian 12's) waits at
    /// exit for every native thread that ever called into managed code. So on Mono the client
    /// ends the process itself once the runtime starts to shut down (returning from Main,
    /// <see cref="Environment.Exit"/>): from its <see cref="AppDomain.ProcessExit"/> handler,
    /// with <see cref="Environment.ExitCode"/>, after the handlers subscribed before the
    /// client was made. Handlers subscribed later do not run there: subscribe them first, or
    /// call <see cref="Exit"/> after your own clean-up.
    /// </remarks>
    public sealed class XpUploadClient : IDisposable
    {
        private static readonly object instanceLock = new object();
        private static XpUploadClient current;

        private readonly object tasksLock = new object();  // never held while a handler runs
        private readonly Dictionary<string, Upload> uploads = new Dictionary<string, Upload>();
        private readonly Dictionary<string, HashJob> hashes = new Dictionary<string, HashJob>();
        private int disposed;
        private int strayFinalCallbacks;
        private int openFiles;

        /// <summary>Initialises the library.</summary>
        /// <param name="configDir">Where <see cref="XpUploadSettings.WriteIpConfig"/> writes
        /// uploadSDK.conf ("" for none).</param>
        /// <param name="terminal">The host's terminal name in the statistics.</param>
        /// <param name="platformName">The host's platform in the statistics.</param>
        /// <param name="appVersion">The host's version in the statistics.</param>
        /// <param name="qua">The client identification the service gave the host, sent with
        /// every upload packet.</param>
        /// <param name="appId">The host's application id from the service, sent with every
        /// upload packet.</param>
        /// <exception cref="InvalidOperationException">The process has its client already.</exception>
        public XpUploadClient(string configDir = "", string terminal = "", string platformName = "",
                              string appVersion = "", string qua = "", uint appId = 0)
        {
            lock (instanceLock)
            {
                if (current != null)
                    throw new InvalidOperationException("the process has its XpUploadClient");
                current = this;
            }
            FileOpener = path => new FileStream(path, FileMode.Open, FileAccess.Read,
                                                FileShare.ReadWrite | FileShare.Delete, 1,
                                                FileOptions.RandomAccess);
            Settings = new XpUploadSettings();
            var table = NativeCallbacks.Table(this);
            Native.Check("xpupload_init", Native.xpupload_init(
                Utf8.Bytes(configDir), Utf8.Bytes(terminal), Utf8.Bytes(platformName),
                Utf8.Bytes(appVersion), Utf8.Bytes(qua), appId, ref table));
            AppDomain.CurrentDomain.ProcessExit += (s, e) => EndAtExit();
        }

        /// <summary>The process's client, or null.</summary>
        public static XpUploadClient Current { get { lock (instanceLock) return current; } }

        /// <summary>The loaded library's version ("1.2.3").</summary>
        public static string LibraryVersion
        {
            get { return Marshal.PtrToStringAnsi(Native.xpupload_version_string()); }
        }

        /// <summary>The C interface's version of the loaded library: major in the high 16 bits.</summary>
        public static uint ApiVersion { get { return Native.xpupload_api_version(); } }

        /// <summary>The library's settings.</summary>
        public XpUploadSettings Settings { get; private set; }

        /// <summary>Opens a local file for the library's reads, on the library thread that
        /// opens it (the caller's inside CreateUpload, HashFile and GetFileSize). Its exception
        /// is the open's failure; a read that throws fails the upload or the hashing.</summary>
        public Func<string, Stream> FileOpener { get; set; }

        /// <summary>The host's network carrier code for the statistics ("t_isp").</summary>
        public int Isp { get; set; }

        /// <summary>Every library log line. Raised on any library thread, concurrently, often
        /// while the library holds a lock: handlers must be thread-safe and must not call the
        /// library.</summary>
        public event EventHandler<LogEventArgs> Log;

        /// <summary>Handler exceptions caught on library threads (they never unwind into the library).</summary>
        public event Action<Exception> HandlerException;

        /// <summary>Final callbacks for tasks the client no longer waits for (a second final
        /// callback of a task would land here: the library promises exactly one).</summary>
        public int StrayFinalCallbacks { get { return Volatile.Read(ref strayFinalCallbacks); } }

        /// <summary>File objects the library holds at the moment.</summary>
        public int OpenFiles { get { return Volatile.Read(ref openFiles); } }

        /// <summary>The file's block state list (one 20-byte entry per 512 KiB block, the whole
        /// file's SHA-1 digest last), on the calling thread.</summary>
        /// <exception cref="HashException">The file could not be hashed.</exception>
        /// <exception cref="FileNotFoundException">The file could not be opened (and
        /// <see cref="UnauthorizedAccessException"/>, <see cref="IOException"/>: the
        /// exception the file's opener or stream threw, the HashException inside).</exception>
        public byte[][] HashFile(string path)
        {
            IntPtr states;
            UIntPtr count;
            HostFile.ThreadLastError = 0;
            HostFile.ThreadLastException = null;
            int status = Native.xpupload_calc_sha(Utf8.Bytes(path), out states, out count);
            if (status != 0)
            {
                var error = new HashException((ErrorCode)status,
                                              ErrorCodes.CallName((ErrorCode)status), path);
                // The file's own failure, seen on this thread, in .NET form.
                if (HostFile.ThreadLastError != 0)
                    throw FileErrors.For(HostFile.ThreadLastError, path,
                                         HostFile.ThreadLastException, error);
                throw error;
            }
            try { return Native.States(states, (long)count.ToUInt64()); }
            finally { Native.xpupload_free(states); }
        }

        /// <summary>Hashes in the background; onProgress(file size, block offset) is called on
        /// the library's hashing thread after each block. A second request for a file whose job
        /// has not finished returns that job.</summary>
        public HashJob StartHash(string path, Action<long, long> onProgress = null)
        {
            HashJob job;
            lock (tasksLock)
            {
                if (hashes.TryGetValue(path, out job)) return job;
                job = hashes[path] = new HashJob(this, path);
                if (onProgress != null) job.Progress += onProgress;
            }
            Native.Check("xpupload_start_calc_sha",
                         Native.xpupload_start_calc_sha(Utf8.Bytes(path)));
            return job;
        }

        /// <summary>The size through <see cref="FileOpener"/>; 0 for a file that cannot be opened.</summary>
        public long GetFileSize(string path)
        {
            long size;
            return Native.xpupload_get_file_size(Utf8.Bytes(path), out size) == 0 ? size : 0;
        }

        /// <summary>Creates an upload of path for user uin with its upload key; attach
        /// handlers, then call <see cref="Upload.Start"/>.</summary>
        /// <param name="path">The local file.</param>
        /// <param name="uin">The user's number.</param>
        /// <param name="key">The upload key the service gave for this file.</param>
        /// <param name="states">The file's block state list (hashed here, on the calling
        /// thread, when null).</param>
        /// <param name="serverIp">From the service, passed on unchanged.</param>
        /// <param name="ftnType">From the service, passed on unchanged.</param>
        /// <param name="ex">From the service, passed on unchanged.</param>
        /// <param name="ctlPacketDelay">The host's own delay figure in milliseconds, only
        /// reported in the upload's statistics record ("t_ctl_packet_delay").</param>
        /// <param name="compressedDelay">The same for "t_compressed_delay".</param>
        /// <param name="ackPacketDelay">The same for "t_ack_packet_delay".</param>
        public Upload CreateUpload(string path, long uin, string key, byte[][] states = null,
                                   string serverIp = "", bool ftnType = false, string ex = "",
                                   uint ctlPacketDelay = 0, uint compressedDelay = 0,
                                   uint ackPacketDelay = 0)
        {
            if (Volatile.Read(ref disposed) != 0)
                throw new ObjectDisposedException("XpUploadClient");
            if (states == null) states = HashFile(path);
            var raw = new byte[states.Length * Native.BlockStateSize];
            for (int i = 0; i < states.Length; i++)
            {
                if (states[i].Length != Native.BlockStateSize)
                    throw new ArgumentException("each block state is 20 bytes", "states");
                Buffer.BlockCopy(states[i], 0, raw, i * Native.BlockStateSize,
                                 Native.BlockStateSize);
            }
            var strings = new PinnedUtf8();
            Func<string, IntPtr> pin = strings.Pin;
            var rawHandle = GCHandle.Alloc(raw, GCHandleType.Pinned);
            try
            {
                var p = new Native.TaskParams();
                p.StructSize = new UIntPtr((uint)Marshal.SizeOf(typeof(Native.TaskParams)));
                p.Uin = uin;
                p.Path = pin(path);
                p.CheckKey = pin(key);
                p.BlockStates = rawHandle.AddrOfPinnedObject();
                p.BlockStateCount = new UIntPtr((uint)states.Length);
                p.ServerIp = pin(serverIp);
                p.FtnType = ftnType ? 1 : 0;
                p.Ex = pin(ex);
                p.CtlPacketDelay = ctlPacketDelay;
                p.CompressedDelay = compressedDelay;
                p.AckPacketDelay = ackPacketDelay;
                IntPtr taskId;
                Native.Check("xpupload_create_task",
                             Native.xpupload_create_task(ref p, out taskId));
                try { return new Upload(this, Utf8.Read(taskId), path, GetFileSize(path)); }
                finally { Native.xpupload_free(taskId); }
            }
            finally
            {
                rawHandle.Free();
                strings.Dispose();
            }
        }

        /// <summary><see cref="CreateUpload"/> and <see cref="Upload.Start"/> in one.</summary>
        public Upload StartUpload(string path, long uin, string key, byte[][] states = null)
        {
            var upload = CreateUpload(path, uin, key, states);
            upload.Start();
            return upload;
        }

        /// <summary>Uploads a file: hashes it in the background when no states are given,
        /// uploads it and completes when the server holds it.</summary>
        /// <param name="path">The local file.</param>
        /// <param name="uin">The user's number.</param>
        /// <param name="key">The upload key the service gave for this file.</param>
        /// <param name="states">The file's block state list, or null to hash it first on the
        /// library's hashing thread.</param>
        /// <param name="progress">Gets every progress report, on the library's task thread,
        /// the final one at the full size before the task completes; may be null.</param>
        /// <param name="cancellationToken">Cancels the hashing or the upload.</param>
        /// <exception cref="UploadException">The upload failed.</exception>
        /// <exception cref="HashException">The file could not be hashed.</exception>
        /// <exception cref="FileNotFoundException">The file could not be opened (and
        /// <see cref="UnauthorizedAccessException"/>, <see cref="IOException"/>: the
        /// exception the file's opener or stream threw, the HashException inside).</exception>
        /// <exception cref="OperationCanceledException">The token cancelled it, or the client
        /// was disposed meanwhile.</exception>
        public async Task UploadAsync(string path, long uin, string key, byte[][] states = null,
                                      IProgress<UploadProgress> progress = null,
                                      CancellationToken cancellationToken = default(CancellationToken))
        {
            cancellationToken.ThrowIfCancellationRequested();
            if (states == null)
            {
                var job = StartHash(path);
                using (cancellationToken.Register(job.Cancel))
                {
                    try { states = await job.Result.ConfigureAwait(false); }
                    catch (TaskCanceledException)
                    {
                        cancellationToken.ThrowIfCancellationRequested();
                        throw;
                    }
                }
            }
            var upload = CreateUpload(path, uin, key, states);
            if (progress != null) upload.Progress += (s, e) => progress.Report(e.Progress);
            cancellationToken.ThrowIfCancellationRequested();
            upload.Start();
            using (cancellationToken.Register(upload.Cancel))
            {
                try { await upload.Completion.ConfigureAwait(false); }
                catch (TaskCanceledException)
                {
                    cancellationToken.ThrowIfCancellationRequested();
                    throw new OperationCanceledException("the upload was cancelled: " + path);
                }
            }
        }

        /// <summary>Sends a statistics record built from the host's own figures, in the
        /// background (fire-and-forget: a record the report host does not take is not
        /// reported back).</summary>
        /// <param name="report">The record's values; each property names its member.</param>
        /// <exception cref="ArgumentNullException">report is null.</exception>
        /// <exception cref="ObjectDisposedException">The client was disposed.</exception>
        public void ReportUploadData(UploadReport report)
        {
            if (report == null) throw new ArgumentNullException("report");
            if (Volatile.Read(ref disposed) != 0)
                throw new ObjectDisposedException("XpUploadClient");
            using (var strings = new PinnedUtf8())
            {
                var p = new Native.ReportParams();
                p.StructSize = new UIntPtr((uint)Marshal.SizeOf(typeof(Native.ReportParams)));
                p.Action = report.Action;
                p.Uin = report.Uin;
                p.FileSha = strings.Pin(report.FileSha);
                p.ServerIp = strings.Pin(report.ServerIp);
                p.Flag = report.Flag ? 1 : 0;
                p.CtlPacketDelay = report.CtlPacketDelay;
                p.CompressedDelay = report.CompressedDelay;
                p.AckPacketDelay = report.AckPacketDelay;
                p.MultiConnection = report.MultiConnection ? 1 : 0;
                p.ErrorCode = report.ErrorCode;
                p.Url = strings.Pin(report.Url);
                p.FileId = strings.Pin(report.FileId);
                p.FileName = strings.Pin(report.FileName);
                p.Reserved = strings.Pin("");
                Native.Check("xpupload_report_upload_data",
                             Native.xpupload_report_upload_data(ref p));
            }
        }

        /// <summary>Aborts every request in flight (at most once a second); their packets are re-sent.</summary>
        public void ResetConnection()
        {
            Native.Check("xpupload_reset_connection", Native.xpupload_reset_connection());
        }

        /// <summary>Finishes the library: cancels every upload (each then raises Canceled, or
        /// Finished if it completed first) and releases the connections. Returns at once; the
        /// outcomes follow. The callbacks stay rooted for the rest of the process, so late
        /// ones are safe.</summary>
        public void Dispose()
        {
            if (Interlocked.Exchange(ref disposed, 1) == 1) return;
            Native.Check("xpupload_fini", Native.xpupload_fini());
        }

        internal void StartTask(Upload upload)
        {
            lock (tasksLock) uploads[upload.TaskId] = upload;
            Native.Check("xpupload_start_task",
                         Native.xpupload_start_task(Utf8.Bytes(upload.TaskId)));
        }

        internal void StopTask(string taskId)
        {
            Native.Check("xpupload_stop_task", Native.xpupload_stop_task(Utf8.Bytes(taskId)));
        }

        internal void StopHash(HashJob job)
        {
            lock (tasksLock)
            {
                HashJob known;
                if (hashes.TryGetValue(job.Path, out known) && known == job)
                    hashes.Remove(job.Path);
            }
            Native.Check("xpupload_stop_calc_sha",
                         Native.xpupload_stop_calc_sha(Utf8.Bytes(job.Path)));
        }

        // ---- from NativeCallbacks, on library threads ----

        internal void FileReleased() { Interlocked.Decrement(ref openFiles); }
        internal void FileCreated() { Interlocked.Increment(ref openFiles); }

        private Upload Find(string taskId, bool final)
        {
            lock (tasksLock)
            {
                Upload upload;
                if (!uploads.TryGetValue(taskId, out upload))
                {
                    if (final) strayFinalCallbacks++;
                    return null;
                }
                if (final) uploads.Remove(taskId);
                return upload;
            }
        }

        internal void TaskProgress(string taskId, long fileSize, long uploaded, long speed,
                                   long exSpeed, long gainSpeed, int flowState)
        {
            var upload = Find(taskId, false);
            if (upload != null)
                upload.OnProgress(fileSize, uploaded, speed, exSpeed, gainSpeed, flowState);
        }

        internal void TaskDetails(string taskId, TaskEnd end)
        {
            var upload = Find(taskId, false);
            if (upload != null) upload.OnDetails(end);
        }

        internal void TaskFinished(string taskId, int code, string message)
        {
            var upload = Find(taskId, true);
            if (upload != null) upload.OnFinished(code, message);
        }

        internal void TaskStopped(string taskId)
        {
            var upload = Find(taskId, true);
            if (upload != null) upload.OnStopped();
        }

        internal void HashProgress(string path, long fileSize, long offset)
        {
            HashJob job;
            lock (tasksLock) hashes.TryGetValue(path, out job);
            if (job != null) job.OnProgress(fileSize, offset);
        }

        internal void HashFinished(string path, byte[][] states, int code, long fileSize)
        {
            HashJob job;
            lock (tasksLock)
            {
                if (hashes.TryGetValue(path, out job)) hashes.Remove(path);
            }
            if (job != null) job.OnFinished(states, code, fileSize);
        }

        internal void WriteLog(int level, string line)
        {
            var handler = Log;
            if (handler != null)
                Raise(handler, this, new LogEventArgs { Level = level, Line = line });
        }

        internal void ReportHandlerException(Exception e)
        {
            var handler = HandlerException;
            if (handler == null) return;
            try { handler(e); } catch (Exception) { }
        }

        // Raises an event on a library thread; a handler's exception goes to HandlerException.
        internal static void Raise<T>(EventHandler<T> handler, object sender, T e)
            where T : EventArgs
        {
            if (handler == null) return;
            try { handler(sender, e); }
            catch (Exception ex) { var c = Current; if (c != null) c.ReportHandlerException(ex); }
        }

        internal static void Raise(EventHandler handler, object sender, EventArgs e)
        {
            if (handler == null) return;
            try { handler(sender, e); }
            catch (Exception ex) { var c = Current; if (c != null) c.ReportHandlerException(ex); }
        }

        /// <summary>Ends the process with code at once, after the library is handed a table
        /// without callbacks; no <see cref="AppDomain.ProcessExit"/> handler runs on Mono.
        /// Returning from Main does the same once the handlers subscribed before the client ran
        /// (see the class's remarks), so this is for ending from elsewhere.</summary>
        public static void Exit(int code)
        {
            Console.Out.Flush();
            Console.Error.Flush();
            UnhookAtExit();
            if (OnMono) CRuntimeExit(code);
            Environment.Exit(code);
        }

        private static bool OnMono { get { return Type.GetType("Mono.Runtime") != null; } }

        // Mono waits at exit for the native threads that ever called into managed code: the
        // ones attached as background threads after trying to abort them (which cannot reach
        // a thread waiting in native code), the foreground ones until they end. The library's
        // threads do neither, so on Mono the process ends here, through the C runtime's
        // exit(), which runs the library's own exit handling (built for hosts that leave with
        // uploads in flight).
        private static void EndAtExit()
        {
            UnhookAtExit();
            if (!OnMono) return;
            Console.Out.Flush();
            Console.Error.Flush();
            CRuntimeExit(Environment.ExitCode);
        }

        [DllImport("libc", EntryPoint = "exit")]
        private static extern void CRuntimeExit(int code);

        // While the runtime shuts down no library thread may enter managed code: the library
        // gets a table without callbacks (a callback already running finishes meanwhile).
        private static void UnhookAtExit()
        {
            var empty = NativeCallbacks.Empty();
            Native.xpupload_init(Utf8.Bytes(""), Utf8.Bytes(""), Utf8.Bytes(""), Utf8.Bytes(""),
                                 Utf8.Bytes(""), 0, ref empty);
            Thread.Sleep(50);
        }
    }
}
