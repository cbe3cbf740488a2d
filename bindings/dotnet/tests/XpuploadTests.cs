// Tests of the C# binding on Mono against the reference server, which the runner
// (tests/support/xp_refserver.py exec) starts and names in XPUPLOAD_TEST_HOST, _CA, _DATA and
// _SECRET. Each upload is checked against the server's stored copy.
// Usage: mono XpuploadTests.exe PATH_OF_THE_XPUPLOAD_TOOL
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Security.Cryptography;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Xpupload;

internal static class XpuploadTests
{
    private const int Block = 524288;
    private const long Uin = 535353;
    private static readonly TimeSpan Long = TimeSpan.FromSeconds(60);
    private static string host, ca, dataDir, secret, tool, work;
    private static XpUploadClient client;
    private static Func<string, Stream> defaultOpener;
    private static int passed, failed;

    private static int Main(string[] args)
    {
        host = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_HOST");
        ca = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_CA");
        dataDir = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_DATA");
        secret = Environment.GetEnvironmentVariable("XPUPLOAD_TEST_SECRET");
        tool = args.Length > 0 ? args[0] : "xpupload";
        if (host == null || ca == null || dataDir == null || secret == null)
        {
            Console.Error.WriteLine("run under tests/support/xp_refserver.py exec");
            return 2;
        }
        work = Path.Combine(Path.GetTempPath(), "xpcs-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(work);
        try
        {
            client = new XpUploadClient(configDir: work, appVersion: "1.0.0", platformName: "mono");
            defaultOpener = client.FileOpener;
            client.Settings.ReportHost =
                Environment.GetEnvironmentVariable("XPUPLOAD_TEST_REPORT_HOST");
            client.Settings.CaFile = ca;
            // Before any setting the tests make: what a host gets by default.
            Run("ShippedDefaults", ShippedDefaults);
            client.Settings.UploadHost = host;
            client.Settings.English = true;
            Run("UploadReportsProgressAndTheServerStoresTheFile", UploadWithProgress);
            Run("RefusedKeyArrivesWithTheServersCode", RefusedKey);
            Run("ConnectFailureIsNamedInEitherLanguage", ConnectFailure);
            Run("CancelEndsTheUploadWithExactlyOneCancel", Cancel);
            Run("HashingEqualsTheTools", Hashing);
            Run("FailingReadFailsTheUploadAndTheHashing", FailingRead);
            Run("RateLimitHoldsAnUploadBack", RateLimit);
            Run("CodesAreTheHeadersAndTheLibraryNamesThem", Codes);
            Run("RateMeterMeasuresTheWindowFromByteCounts", RateMeterRows);
            Run("UploadAsyncHashesUploadsAndEndsAtTheFullSize", UploadAsyncWithProgress);
            Run("UploadWithoutLibraryReportsStillGetsItsFinalReport", FinalReportWithoutAny);
            Run("UploadAsyncCancelledByItsToken", UploadAsyncCancelled);
            Run("DisposeStopsTheUploadsInFlight", DisposeWithWorkInFlight);  // last: it is fini
        }
        finally
        {
            try { Directory.Delete(work, true); } catch (Exception) { }
        }
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        // A plain return: the client ends the wait Mono would make for the library's threads.
        return failed == 0 ? 0 : 1;
    }

    private static void Run(string name, Action test)
    {
        try
        {
            test();
            passed++;
            Console.WriteLine("ok   " + name);
        }
        catch (Exception e)
        {
            failed++;
            Console.WriteLine("FAIL " + name + ": " + e);
        }
        finally
        {
            client.Settings.RateLimit = 0;
            client.FileOpener = defaultOpener;
        }
    }

    private static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("expected: " + what);
    }

    private static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected,
                                              actual));
    }

    // ---- the server's side ----

    private static string Hex(byte[] bytes)
    {
        var sb = new StringBuilder();
        foreach (var b in bytes) sb.Append(b.ToString("x2"));
        return sb.ToString();
    }

    private static string Sha1Hex(string path)
    {
        using (var sha = SHA1.Create())
        using (var f = File.OpenRead(path)) return Hex(sha.ComputeHash(f));
    }

    private static string KeyFor(string path)
    {
        using (var h = new HMACSHA256(Encoding.UTF8.GetBytes(secret)))
            return Hex(h.ComputeHash(Encoding.UTF8.GetBytes(Uin + ":" + Sha1Hex(path))));
    }

    private static bool Stored(string path)
    {
        var stored = Path.Combine(dataDir, "store", Sha1Hex(path));
        return File.Exists(stored) &&
               File.ReadAllBytes(stored).SequenceEqual(File.ReadAllBytes(path));
    }

    private static readonly Random random = new Random();

    private static string MakeFile(int size)
    {
        var path = Path.Combine(work, Guid.NewGuid().ToString("N") + ".bin");
        var bytes = new byte[size];
        lock (random) random.NextBytes(bytes);
        File.WriteAllBytes(path, bytes);
        return path;
    }

    private static int ClosedPort()
    {
        var l = new TcpListener(IPAddress.Loopback, 0);
        l.Start();
        int port = ((IPEndPoint)l.LocalEndpoint).Port;
        l.Stop();
        return port;
    }

    private static UploadException Failure(Upload upload)
    {
        try
        {
            upload.Wait(Long);
        }
        catch (UploadException e)
        {
            return e;
        }
        throw new Exception("the upload did not fail");
    }

    // ---- tests ----

    private static void ShippedDefaults()
    {
        Equal(false, client.Settings.TestUploadEnv, "test upload path by default");
        client.Settings.UploadHost = "127.0.0.1:" + ClosedPort();
        var e = Failure(client.StartUpload(MakeFile(1000), Uin, "k"));
        Equal("无法连接到服务器", e.LibraryMessage, "the default language's message");
        // No cap by default: 8 MiB in well under the 16 s a 512 KiB/s cap would take.
        client.Settings.UploadHost = host;
        var path = MakeFile(16 * Block);
        var clock = Stopwatch.StartNew();
        Check(client.StartUpload(path, Uin, KeyFor(path)).Wait(Long), "uploaded");
        Check(clock.Elapsed < TimeSpan.FromSeconds(8), "no rate limit by default");
    }

    private static void UploadWithProgress()
    {
        var path = MakeFile(3 * Block + 1000);
        client.Settings.RateLimit = 2 * 1024 * 1024;  // several progress reports
        var reports = new List<UploadProgressEventArgs>();
        var threads = new HashSet<int>();
        var upload = client.CreateUpload(path, Uin, KeyFor(path));
        upload.Progress += (s, e) => {
            lock (reports) { reports.Add(e); threads.Add(Thread.CurrentThread.ManagedThreadId); }
        };
        int finished = 0;
        upload.Finished += (s, e) => { if (e.Error == null) Interlocked.Increment(ref finished); };
        upload.Start();
        // The callbacks stay rooted whatever the collector does meanwhile.
        while (!upload.Completion.IsCompleted)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Thread.Sleep(20);
        }
        Check(upload.Wait(Long), "uploaded");
        Check(Stored(path), "the server's stored copy matches");
        Check(reports.Count > 0, "progress reports");
        Check(!threads.Contains(Thread.CurrentThread.ManagedThreadId),
              "progress on a library thread");
        Check(reports.All(r => r.FileSize == 3 * Block + 1000), "file size in every report");
        var uploaded = reports.Select(r => r.Uploaded).ToList();
        Check(uploaded.SequenceEqual(uploaded.OrderBy(u => u)), "uploaded never goes back");
        Check(uploaded.Last() > 0 && uploaded.Last() <= 3 * Block + 1000,
              "uploaded within the file");
        Equal(1, finished, "Finished events");
        Equal(1, upload.FinalCallbacks, "final callbacks");
        var deadline = DateTime.UtcNow.AddSeconds(10);
        while (client.OpenFiles != 0 && DateTime.UtcNow < deadline) Thread.Sleep(20);
        Equal(0, client.OpenFiles, "file objects handed back");
    }

    private static void RefusedKey()
    {
        var path = MakeFile(Block + 5);
        var e = Failure(client.StartUpload(path, Uin, new string('0', 64)));
        Equal(40002, (int)e.Code, "the reference server's wrong-key code");
        Equal(null, e.CodeName, "a server's refusal has no library name");
        Check(e.Message.Contains("refused by the server"), "the refusal is said");
        Check(!Stored(path), "nothing stored");
    }

    private static void ConnectFailure()
    {
        try
        {
            foreach (var english in new[] { true, false })
            {
                client.Settings.UploadHost = "127.0.0.1:" + ClosedPort();
                client.Settings.English = english;
                var e = Failure(client.StartUpload(MakeFile(1000), Uin, "k"));
                Equal(ErrorCode.ErrConnect, e.Code, "code");
                Equal("XPUPLOAD_ERR_CONNECT", e.CodeName, "name");
                Equal(english ? "Failed to connect to host or proxy" : "无法连接到服务器",
                      e.LibraryMessage, "message");
            }
        }
        finally
        {
            client.Settings.UploadHost = host;
            client.Settings.English = true;
        }
    }

    private static void Cancel()
    {
        var path = MakeFile(8 * Block);
        client.Settings.RateLimit = 256 * 1024;
        var moving = new ManualResetEventSlim();
        int stops = 0, finishes = 0, strays = client.StrayFinalCallbacks;
        var upload = client.CreateUpload(path, Uin, KeyFor(path));
        upload.Progress += (s, e) => moving.Set();
        int oldStops = 0;
        upload.Canceled += (s, e) => Interlocked.Increment(ref stops);
#pragma warning disable 618
        upload.Stopped += (s, e) => Interlocked.Increment(ref oldStops);  // the obsolete name
#pragma warning restore 618
        upload.Finished += (s, e) => Interlocked.Increment(ref finishes);
        upload.Start();
        Check(moving.Wait(TimeSpan.FromSeconds(30)), "progress before the stop");
        upload.Cancel();
        try
        {
            upload.Wait(Long);
            throw new Exception("the upload was not stopped");
        }
        catch (OperationCanceledException) { }
        Check(upload.Completion.IsCanceled, "Completion is cancelled");
        upload.Cancel();  // ignored once the task has ended
        Thread.Sleep(500);  // room for a wrong second final callback
        Equal(1, stops, "Canceled events");
        Equal(1, oldStops, "Stopped events, for hosts written before Canceled");
        Equal(0, finishes, "Finished events");
        Equal(1, upload.FinalCallbacks, "final callbacks");
        Equal(strays, client.StrayFinalCallbacks, "stray final callbacks");
        Check(!Stored(path), "nothing stored");
    }

    private static string[] ToolStates(string path)
    {
        var p = Process.Start(new ProcessStartInfo(tool, "sha \"" + path + "\"") {
            UseShellExecute = false, RedirectStandardOutput = true });
        var lines = p.StandardOutput.ReadToEnd()
                     .Split(new[] { '\n' }, StringSplitOptions.RemoveEmptyEntries);
        Check(p.WaitForExit(60000) && p.ExitCode == 0, "xpupload sha ran");
        return lines;
    }

    private static void Hashing()
    {
        foreach (var size in new[] { 0, 1, Block, 3 * Block + 5 })
        {
            var path = MakeFile(size);
            var expected = ToolStates(path);
            var offsets = new List<long>();
            var job = client.StartHash(path, (total, offset) => {
                lock (offsets) offsets.Add(offset);
            });
            Check(job.Result.Wait(Long), "background hashing finished");
            Check(expected.SequenceEqual(job.Result.Result.Select(Hex)),
                  "background = tool, size " + size);
            Check(expected.SequenceEqual(client.HashFile(path).Select(Hex)),
                  "blocking = tool, size " + size);
            Equal((long)size, job.FileSize, "size reported");
            var blocks = Enumerable.Range(0, (size + Block - 1) / Block)
                                   .Select(i => (long)i * Block);
            lock (offsets) Check(blocks.SequenceEqual(offsets), "a progress report per block");
        }
    }

    // A stream whose reads fail from the second block on.
    private sealed class FailingStream : FileStream
    {
        public FailingStream(string path) : base(path, FileMode.Open, FileAccess.Read) { }

        public override int Read(byte[] array, int offset, int count)
        {
            if (Position >= Block) throw new IOException("bad sector");
            return base.Read(array, offset, count);
        }
    }

    private static void FailingRead()
    {
        var path = MakeFile(3 * Block);
        var states = client.HashFile(path);
        client.FileOpener = p => new FailingStream(p);
        var e = Failure(client.StartUpload(path, Uin, KeyFor(path), states));
        Equal(ErrorCode.ErrReadData, e.Code, "code");
        Equal("XPUPLOAD_ERR_READ_DATA", e.CodeName, "name");
        Equal("read data failed", e.LibraryMessage, "message");
        Check(!Stored(path), "nothing stored");
        try
        {
            client.StartHash(path).Result.Wait(Long);
            throw new Exception("the hashing did not fail");
        }
        catch (AggregateException a)
        {
            var h = (HashException)a.InnerException;
            Equal(5, (int)h.Code, "the file's own code (EIO)");
        }
    }

    private static void RateLimit()
    {
        var path = MakeFile(3 * Block);
        client.Settings.RateLimit = Block;  // 512 KiB/s, at most one second's worth at once
        var clock = Stopwatch.StartNew();
        Check(client.StartUpload(path, Uin, KeyFor(path)).Wait(Long), "uploaded");
        Check(clock.Elapsed >= TimeSpan.FromSeconds(1.5),
              "held to the limit, took " + clock.Elapsed);
        Check(Stored(path), "stored");
    }

    private static void Codes()
    {
        var header = File.ReadAllText(Path.Combine(AppDomain.CurrentDomain.BaseDirectory,
                                                   "xpuploadErrors.h"));
        var fields = Enum.GetNames(typeof(ErrorCode)).ToDictionary(
            n => n, n => (int)(ErrorCode)Enum.Parse(typeof(ErrorCode), n));
        var named = new HashSet<string>();
        int seen = 0;
        foreach (Match m in Regex.Matches(header, @"^#define XPUPLOAD_(\w+) \(?(-?\d+)\)?",
                                          RegexOptions.Multiline))
        {
            var name = m.Groups[1].Value;
            if (name.StartsWith("TOOL_")) continue;  // the tool's own, not a host's
            var pascal = string.Concat(name.Split('_')
                                           .Select(w => w[0] + w.Substring(1).ToLower()));
            Check(fields.ContainsKey(pascal), "ErrorCode." + pascal);
            named.Add(pascal);
            Equal(int.Parse(m.Groups[2].Value), fields[pascal], pascal);
            if (name.StartsWith("ERR_"))
            {
                var code = (ErrorCode)fields[pascal];
                var library = name == "ERR_HASH_BUFFER" ? ErrorCodes.HashingName(code)
                                                        : ErrorCodes.UploadName(code);
                Equal("XPUPLOAD_" + name, library, "library's name of " + pascal);
            }
            if (name.StartsWith("E_"))
                Equal("XPUPLOAD_" + name, ErrorCodes.CallName((ErrorCode)fields[pascal]), pascal);
            seen++;
        }
        Check(seen > 30, "the header's codes were read");
        // No member the header lacks (a misspelt or invented one would pass unseen above).
        Equal("", string.Join(" ", fields.Keys.Where(k => !named.Contains(k))),
              "ErrorCode members the header does not define");
        Equal(0x10001u, XpUploadClient.ApiVersion, "API version 1.1");
    }

    private static void RateMeterRows()
    {
        // (time ms, bytes) samples in order, and the rate after the last one.
        var rows = new[] {
            new { name = "one sample", samples = new long[,] { { 0, 500 } }, rate = 0L },
            new { name = "one second", samples = new long[,] { { 0, 0 }, { 1000, 500 } }, rate = 500L },
            new { name = "same time", samples = new long[,] { { 7, 0 }, { 7, 900 } }, rate = 0L },
            new { name = "quarter second", samples = new long[,] { { 100, 1000 }, { 350, 3000 } },
                  rate = 8000L },
            // The window keeps the newest sample at or before its start (2000 at 5000 - 3000).
            new { name = "older samples leave", samples = new long[,] {
                      { 0, 0 }, { 1000, 1000 }, { 2000, 2000 }, { 5000, 8000 } }, rate = 2000L },
            new { name = "a pause inside the window", samples = new long[,] {
                      { 0, 0 }, { 2500, 0 }, { 3000, 6000 } }, rate = 2000L },
        };
        foreach (var row in rows)
        {
            var meter = new RateMeter();
            long rate = -1;
            for (int i = 0; i < row.samples.GetLength(0); i++)
                rate = meter.Add(row.samples[i, 0], row.samples[i, 1]);
            Equal(row.rate, rate, row.name);
            Equal(rate, meter.Rate(), row.name + ": Rate() after Add");
        }
        Equal(3000L, RateMeter.WindowMs, "the window: the last few seconds");
    }

    // Collects progress reports as they arrive (IProgress<T>.Report on the library's thread).
    private sealed class Reports : IProgress<UploadProgress>
    {
        public readonly List<UploadProgress> All = new List<UploadProgress>();
        public readonly ManualResetEventSlim First = new ManualResetEventSlim();

        public void Report(UploadProgress value)
        {
            lock (All) All.Add(value);
            First.Set();
        }
    }

    private static void UploadAsyncWithProgress()
    {
        var size = 4 * Block + 777;
        var path = MakeFile(size);
        client.Settings.RateLimit = 2 * 1024 * 1024;  // several library reports
        var reports = new Reports();
        // No states: hashed in the background first.
        var task = client.UploadAsync(path, Uin, KeyFor(path), null, reports);
        Check(task.Wait(Long), "uploaded");
        Check(Stored(path), "the server's stored copy matches");
        List<UploadProgress> all;
        lock (reports.All) all = reports.All.ToList();
        Check(all.Count >= 2, "library reports and the final one, got " + all.Count);
        var last = all.Last();
        Check(last.IsFinal, "the last report is the final one");
        Equal(1, all.Count(r => r.IsFinal), "final reports");
        Equal((long)size, last.Uploaded, "the final report's uploaded bytes");
        Equal((long)size, last.FileSize, "the final report's file size");
        Check(all.All(r => r.FileSize == size), "file size in every report");
        var uploaded = all.Select(r => r.Uploaded).ToList();
        Check(uploaded.SequenceEqual(uploaded.OrderBy(u => u)), "uploaded never goes back");
        Check(last.Rate > 0, "the final report carries the binding's rate");
        var library = all.Where(r => !r.IsFinal).ToList();
        Check(library.Count > 0 && library.Last().Speed == last.Speed &&
              library.Last().GainSpeed == last.GainSpeed,
              "the final report repeats the library's last speed figures");
    }

    private static void FinalReportWithoutAny()
    {
        // A small file goes in one control packet before the library's first 200 ms report.
        var path = MakeFile(1001);
        var upload = client.CreateUpload(path, Uin, KeyFor(path));
        var seen = new List<UploadProgressEventArgs>();
        bool finishedAfterReport = false;
        upload.Progress += (s, e) => { lock (seen) seen.Add(e); };
        upload.Finished += (s, e) => { lock (seen) finishedAfterReport = seen.Any(r => r.Progress.IsFinal); };
        upload.Start();
        Check(upload.Wait(Long), "uploaded");
        Check(Stored(path), "stored");
        lock (seen)
        {
            var final = seen.Single(r => r.Progress.IsFinal);
            Equal(1001L, final.Uploaded, "full size from the file when no report gave it");
            Equal(1001L, final.FileSize, "file size");
            Check(finishedAfterReport, "the final report came before Finished");
            Check(ReferenceEquals(final, upload.LastProgress), "LastProgress is the final report");
        }
    }

    private static void UploadAsyncCancelled()
    {
        var path = MakeFile(8 * Block);
        var states = client.HashFile(path);
        client.Settings.RateLimit = 256 * 1024;
        var reports = new Reports();
        using (var cts = new CancellationTokenSource())
        {
            var task = client.UploadAsync(path, Uin, KeyFor(path), states, reports, cts.Token);
            Check(reports.First.Wait(TimeSpan.FromSeconds(30)), "progress before the cancel");
            cts.Cancel();
            try
            {
                task.Wait(Long);
                throw new Exception("the upload was not cancelled");
            }
            catch (AggregateException a)
            {
                Check(a.InnerException is OperationCanceledException,
                      "OperationCanceledException, got " + a.InnerException);
                Equal(cts.Token, ((OperationCanceledException)a.InnerException).CancellationToken,
                      "the caller's token");
            }
        }
        lock (reports.All) Check(!reports.All.Any(r => r.IsFinal), "no final report when cancelled");
        Check(!Stored(path), "nothing stored");
        // A token cancelled before the call starts nothing.
        using (var cts = new CancellationTokenSource())
        {
            cts.Cancel();
            var before = client.OpenFiles;
            var task = client.UploadAsync(path, Uin, KeyFor(path), states, null, cts.Token);
            Check(task.IsCanceled, "cancelled at once");
            Equal(before, client.OpenFiles, "no file object made");
        }
    }

    private static void DisposeWithWorkInFlight()
    {
        client.Settings.RateLimit = 256 * 1024;
        var moving = new ManualResetEventSlim();
        var uploads = new List<Upload>();
        for (int i = 0; i < 3; i++)
        {
            var path = MakeFile(6 * Block);
            var u = client.CreateUpload(path, Uin, KeyFor(path));
            u.Progress += (s, e) => moving.Set();
            u.Start();
            uploads.Add(u);
        }
        Check(moving.Wait(TimeSpan.FromSeconds(30)), "uploads moving");
        client.Dispose();
        foreach (var u in uploads)
        {
            try { u.Wait(Long); throw new Exception("an upload was not stopped"); }
            catch (OperationCanceledException) { }
        }
        Thread.Sleep(500);
        Check(uploads.All(u => u.FinalCallbacks == 1), "one final callback each");
        Equal(0, client.StrayFinalCallbacks, "stray final callbacks");
    }
}
