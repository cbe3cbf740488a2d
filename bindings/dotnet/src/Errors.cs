// The library's codes as an enum, and the exceptions that carry them.
using System;
using System.Runtime.InteropServices;

namespace Xpupload
{
    /// <summary>
    /// The library's codes under the names of <c>xpuploadErrors.h</c> (XPUPLOAD_ prefix dropped,
    /// words in Pascal case). An upload's code is one of these, a transport failure
    /// (<see cref="TransportBase"/> + libcurl's or the session's result), a server's refusal
    /// (its "retcode", passed on unchanged: the reference server refuses a wrong upload key
    /// with 40002, the same number as <see cref="ErrHashBuffer"/>), or the nonzero result of
    /// the host's own file open or read. A value that has no member here is still a valid code:
    /// compare and print it as a number.
    /// </summary>
    public enum ErrorCode
    {
        /// <summary>Success.</summary>
        Ok = 0,
        /// <summary>The upload data could not be read (a read delivered no bytes, or the file
        /// was unusable when the task started).</summary>
        ErrReadData = 10006,
        /// <summary>The server granted no channel, or an answer carried a number that does not
        /// fit its field.</summary>
        ErrNoChannels = 10007,
        /// <summary>The server's channel data are unusable.</summary>
        ErrChannelData = 10008,
        /// <summary>A data packet without a valid channel.</summary>
        ErrChannelCheck = 10009,
        /// <summary>A packet whose task no longer exists (seen in log lines only).</summary>
        ErrTaskGone = 10010,
        /// <summary>The host gave the task no file object.</summary>
        ErrNoFileObject = -789,
        /// <summary>Background hashing could not allocate its block buffer.</summary>
        ErrHashBuffer = 40002,
        /// <summary>Base of transport failures: 100000 + libcurl's or the session's result.</summary>
        TransportBase = 100000,
        /// <summary>The proxy's name could not be resolved.</summary>
        ErrProxyUnresolved = 100005,
        /// <summary>The upload host's name could not be resolved.</summary>
        ErrHostUnresolved = 100006,
        /// <summary>No connection to the host or the proxy.</summary>
        ErrConnect = 100007,
        /// <summary>An answer body over 1 MiB.</summary>
        ErrAnswerTooLarge = 100023,
        /// <summary>No answer within the request's time limit (90 s).</summary>
        ErrTimeout = 100028,
        /// <summary>The TLS handshake failed.</summary>
        ErrTlsHandshake = 100035,
        /// <summary>Sending failed.</summary>
        ErrSend = 100055,
        /// <summary>Receiving failed: the connection was reset, or a proxy refused.</summary>
        ErrReceive = 100056,
        /// <summary>The server's certificate is not trusted (on Windows also: a certificate
        /// that names a host while the upload host is given as an IP address).</summary>
        ErrTlsUntrusted = 100060,
        /// <summary>The CA file could not be read.</summary>
        ErrCaFile = 100077,
        /// <summary>The session's watchdog found no socket to wait on.</summary>
        ErrSocketWatchdog = 100109,
        /// <summary>A request taken back (cancel, reset).</summary>
        ErrRequestRemoved = 100110,
        /// <summary>A completion named another handle.</summary>
        ErrSessionWrongHandle = 200004,
        /// <summary>A completion that was not "done".</summary>
        ErrSessionNotDone = 200005,
        /// <summary>Base of HTTP statuses: 200000 + status (arrive only as a server's retcode).</summary>
        HttpStatusBase = 200000,
        /// <summary>A call's argument is not valid.</summary>
        EInvalidArgument = -3001,
        /// <summary>The call needs the library initialised.</summary>
        ENotInitialized = -3002,
        /// <summary>A path is not valid UTF-8 (Windows).</summary>
        EBadConversion = -3003,
        /// <summary>Out of memory.</summary>
        ENoMemory = -3004,
        /// <summary>The file could not be used (opened, read).</summary>
        EFile = -3005,
        /// <summary>No configuration directory was given, so nothing was written.</summary>
        ENoConfigPath = -3006,
        /// <summary>Any other failure inside the library.</summary>
        EInternal = -3007,
    }

    /// <summary>The library's own names for codes (the symbols of <c>xpuploadErrors.h</c>).</summary>
    public static class ErrorCodes
    {
        /// <summary>The library's name for a code of an upload ("XPUPLOAD_ERR_CONNECT"), null
        /// for a code it does not produce there (a server's refusal, the host's file results).</summary>
        public static string UploadName(ErrorCode code) { return Name(code, Native.Origin.Upload); }

        /// <summary>The library's name for a code of background hashing, or null.</summary>
        public static string HashingName(ErrorCode code) { return Name(code, Native.Origin.Hashing); }

        /// <summary>The library's name for a status a C call returned, or null.</summary>
        public static string CallName(ErrorCode code) { return Name(code, Native.Origin.Call); }

        /// <summary>A plain sentence for any code (library, transport, a server's refusal, the
        /// host's file result), in English or Chinese. Never says "server is busy" for a local
        /// cause (a certificate, the CA file, a refused key).</summary>
        public static string Describe(ErrorCode code, bool english)
        {
            return Utf8.Read(Native.xpupload_strerror((int)code, english ? 1 : 0));
        }

        internal static string Name(ErrorCode code, Native.Origin origin)
        {
            IntPtr p = Native.xpupload_code_name((int)code, origin);
            return p == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(p);
        }
    }

    /// <summary>A failure the library reported: its <see cref="Code"/>, the code's library name
    /// and the user-visible message.</summary>
    public class XpUploadException : Exception
    {
        /// <summary>The code: a member of <see cref="ErrorCode"/> or any other number the
        /// library passed on (a server's retcode, the host's file result).</summary>
        public ErrorCode Code { get; private set; }

        /// <summary>The library's name of the code, null for a server's or the file's own code.</summary>
        public string CodeName { get; private set; }

        /// <summary>The library's user-visible message, "" when it gave none.</summary>
        public string LibraryMessage { get; private set; }

        internal XpUploadException(ErrorCode code, string codeName, string message, string context)
            : this(code, codeName, message, context, message) { }

        internal XpUploadException(ErrorCode code, string codeName, string message, string context,
                                   string explanation)
            : base(string.Format("{0}{1} (code {2}{3})", context == null ? "" : context + ": ",
                                 string.IsNullOrEmpty(explanation) ? "failed" : explanation,
                                 (int)code, codeName == null ? "" : ", " + codeName))
        {
            Code = code;
            CodeName = codeName;
            LibraryMessage = message ?? "";
        }
    }

    /// <summary>An upload that ended with a failure. Its Message names the cause (the
    /// library's sentence for the code, the server's refusal text, libcurl's error text);
    /// <see cref="XpUploadException.LibraryMessage"/> is the task's message as the library
    /// gave it. A refusal by the server carries the server's code and no library name.</summary>
    public sealed class UploadException : XpUploadException
    {
        internal UploadException(ErrorCode code, string message, string path, TaskEnd end)
            : base(code, ErrorCodes.UploadName(code), message, path, Explain(code, message, end))
        {
            if (end == null) return;
            Cause = end.Cause;
            TransportError = end.TransportError;
            ServerMessage = end.ServerMessage;
            TlsCheck = end.Tls;
            OsError = end.OsError;
        }

        /// <summary>The library's sentence for the code, in the language of
        /// <see cref="XpUploadSettings.English"/>.</summary>
        public string Cause { get; private set; }

        /// <summary>libcurl's own error text of the request that failed ("" if none).</summary>
        public string TransportError { get; private set; }

        /// <summary>The server's own text of the refusal that ended the upload ("" if none).</summary>
        public string ServerMessage { get; private set; }

        /// <summary>Which certificate check failed, for a TLS failure.</summary>
        public TlsCheck TlsCheck { get; private set; }

        /// <summary>The error number of the local file's failed open or read (0 if none).</summary>
        public int OsError { get; private set; }

        private static string Explain(ErrorCode code, string message, TaskEnd end)
        {
            if (end == null)
                return string.IsNullOrEmpty(message) && ErrorCodes.UploadName(code) == null
                    ? "refused by the server" : message;
            var text = end.Cause;
            if (end.ServerMessage.Length > 0) text += ": the server said \"" + end.ServerMessage + "\"";
            if (end.TransportError.Length > 0) text += " (" + end.TransportError + ")";
            return text;
        }
    }

    /// <summary>Hashing that produced no block state list: for background hashing the
    /// library's code or the file's own; for <see cref="XpUploadClient.HashFile"/>
    /// <see cref="ErrorCode.EFile"/>.</summary>
    public sealed class HashException : XpUploadException
    {
        internal HashException(ErrorCode code, string codeName, string path)
            : base(code, codeName, "the file could not be hashed", path) { }
    }

    /// <summary>A C call that returned a status other than <see cref="ErrorCode.Ok"/> (a bug
    /// of the caller, mostly).</summary>
    public sealed class XpUploadCallException : XpUploadException
    {
        internal XpUploadCallException(string function, int status)
            : base((ErrorCode)status, ErrorCodes.CallName((ErrorCode)status), "call failed",
                   function) { }
    }
}
