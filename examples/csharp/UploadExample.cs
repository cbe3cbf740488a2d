// A minimal C# host: hashes one file and uploads it, printing progress.
// usage: mono UploadExample.exe FILE HOST[:PORT] REPORT_HOST[:PORT] CA_FILE UIN UPLOAD_KEY
// Build: mcs -r:Xpupload.dll UploadExample.cs (bindings/dotnet/build-mono.sh), or reference the
// Xpupload NuGet package; libxpupload.so on the library path (xpupload.dll beside the program
// on Windows; the package puts both where the runtime finds them).
using System;
using System.Threading;
using Xpupload;

internal static class UploadExample
{
    // Prints each report; IProgress<T>.Report is called on the library's task thread.
    private sealed class ConsoleProgress : IProgress<UploadProgress>
    {
        public void Report(UploadProgress p)
        {
            Console.WriteLine("{0,5:F1}%  {1} of {2} bytes  {3} B/s{4}",
                              p.FileSize == 0 ? 100.0 : 100.0 * p.Uploaded / p.FileSize,
                              p.Uploaded, p.FileSize, p.Rate, p.IsFinal ? "  done" : "");
        }
    }

    private static int Main(string[] args)
    {
        if (args.Length != 6)
        {
            Console.Error.WriteLine(
                "usage: UploadExample FILE HOST[:PORT] REPORT_HOST[:PORT] CA_FILE UIN UPLOAD_KEY");
            return 2;
        }
        string path = args[0], host = args[1], reportHost = args[2], caFile = args[3];
        long uin = long.Parse(args[4]);
        string key = args[5];

        using (var client = new XpUploadClient(appVersion: "example-1.0", platformName: "mono"))
        using (var timeout = new CancellationTokenSource(TimeSpan.FromMinutes(10)))
        {
            client.Settings.UploadHost = host;
            client.Settings.CaFile = caFile;
            client.Settings.ReportHost = reportHost;  // statistics ("" for the service's own)
            client.Settings.English = true;
            try
            {
                // Hashes the file on the library's hashing thread, then uploads it.
                client.UploadAsync(path, uin, key, null, new ConsoleProgress(), timeout.Token)
                      .GetAwaiter().GetResult();
            }
            catch (XpUploadException e)
            {
                Console.Error.WriteLine("{0}: upload failed: {1}", path, e.Message);
                return 1;
            }
            catch (OperationCanceledException)
            {
                Console.Error.WriteLine("{0}: no outcome within 10 minutes", path);
                return 1;
            }
        }
        Console.WriteLine("{0}: uploaded", path);
        return 0;  // a plain return ends the process, on Mono too
    }
}
