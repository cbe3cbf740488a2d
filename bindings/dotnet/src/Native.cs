// The C interface of the library (xpupload.h) for P/Invoke. The import name "xpupload" is
// xpupload.dll on Windows; on Mono, libxpupload.so on the library path, or the SONAME through
// Xpupload.dll.config (dllmap). Strings go in as NUL-terminated UTF-8 byte arrays.
using System;
using System.Runtime.InteropServices;

namespace Xpupload
{
    internal static class Native
    {
        private const string Lib = "xpupload";
        internal const int BlockStateSize = 20;

        // ---- callbacks (xpupload_callbacks); each arrives on the thread xpupload.h names ----
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate IntPtr CreateFileFn(IntPtr context, IntPtr fileId);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void FileFn(IntPtr context, IntPtr file);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int OpenFileFn(IntPtr context, IntPtr file);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int ReadFileFn(IntPtr context, IntPtr file, IntPtr buffer, ref uint size,
                                         long offset);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate long FileSizeFn(IntPtr context, IntPtr file);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void TaskFinishFn(IntPtr context, IntPtr taskId, int code,
                                            IntPtr message);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void TaskStopFn(IntPtr context, IntPtr taskId);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void TaskProgressFn(IntPtr context, IntPtr taskId, long fileSize,
                                              long uploaded, long speed, long exSpeed,
                                              long gainSpeed, int flowState);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void WriteLogFn(IntPtr context, int level, IntPtr levelName,
                                          IntPtr sourceFile, IntPtr function, int line,
                                          IntPtr threadId, IntPtr message);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int GetIspFn(IntPtr context);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ShaProgressFn(IntPtr context, IntPtr fileId, long fileSize,
                                             long offset);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ShaFinishFn(IntPtr context, IntPtr fileId, IntPtr states,
                                           UIntPtr count, int code, long fileSize);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void TaskDetailsFn(IntPtr context, IntPtr details);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int FileErrorFn(IntPtr context, IntPtr file);

        // Function pointers from Marshal.GetFunctionPointerForDelegate: the delegates behind
        // them are rooted by NativeCallbacks for the life of the process.
        [StructLayout(LayoutKind.Sequential)]
        internal struct Callbacks
        {
            public UIntPtr StructSize;
            public IntPtr Context;
            public IntPtr CreateFile;
            public IntPtr DestroyFile;
            public IntPtr OpenFile;
            public IntPtr CloseFile;
            public IntPtr ReadFile;
            public IntPtr GetFileSize;
            public IntPtr OnTaskFinish;
            public IntPtr OnTaskStop;
            public IntPtr OnTaskProgress;
            public IntPtr WriteLog;
            public IntPtr GetIsp;
            public IntPtr OnCalcShaProgress;
            public IntPtr OnCalcShaFinish;
            // C interface 1.1: read by a library that knows them, ignored by a 1.0 one.
            public IntPtr OnTaskDetails;
            public IntPtr GetFileError;
        }

        // xpupload_task_details as the library fills it (C interface 1.1).
        [StructLayout(LayoutKind.Sequential)]
        internal struct TaskDetails
        {
            public UIntPtr StructSize;
            public IntPtr TaskId;
            public int Code;
            public int TlsCheck;
            public IntPtr Cause;
            public IntPtr TransportError;
            public IntPtr ServerMessage;
            public int OsError;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct TaskParams
        {
            public UIntPtr StructSize;
            public long Uin;
            public IntPtr Path;
            public IntPtr CheckKey;
            public IntPtr BlockStates;
            public UIntPtr BlockStateCount;
            public IntPtr ServerIp;
            public int FtnType;
            public IntPtr Ex;
            public uint CtlPacketDelay;
            public uint CompressedDelay;
            public uint AckPacketDelay;
            public IntPtr ReservedText;
            public int ReservedNumber;
        }

        // xpupload_report_params; the strings are pinned UTF-8 for the length of the call.
        [StructLayout(LayoutKind.Sequential)]
        internal struct ReportParams
        {
            public UIntPtr StructSize;
            public uint Action;
            public ulong Uin;
            public IntPtr FileSha;
            public IntPtr ServerIp;
            public int Flag;
            public uint CtlPacketDelay;
            public uint CompressedDelay;
            public uint AckPacketDelay;
            public int MultiConnection;
            public int ErrorCode;
            public IntPtr Url;
            public IntPtr FileId;
            public IntPtr FileName;
            public IntPtr Reserved;
            public uint ReservedNumber;
        }

        internal enum Origin { Upload = 1, Hashing = 2, Call = 3, Tool = 4 }

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern uint xpupload_api_version();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr xpupload_version_string();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr xpupload_code_name(int code, Origin origin);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_init(byte[] configPath, byte[] terminal,
                                                 byte[] platformName, byte[] appVersion,
                                                 byte[] qua, uint appId, ref Callbacks callbacks);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_fini();

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_create_task(ref TaskParams p, out IntPtr taskId);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_start_task(byte[] taskId);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_stop_task(byte[] taskId);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_get_file_size(byte[] fileId, out long size);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_calc_sha(byte[] fileId, out IntPtr states,
                                                     out UIntPtr count);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_start_calc_sha(byte[] fileId);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_stop_calc_sha(byte[] fileId);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_ip_config(byte[] ipConfig, byte[] extra);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_http_proxy(byte[] host, uint port, byte[] user,
                                                           byte[] password);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_net_type(uint type);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_test_upload_env(int test);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_is_test_upload_env();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_eng_lang(int english);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_upload_host(byte[] host);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_report_host(byte[] host);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_ca_file(byte[] path);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_upload_rate_limit(ulong bytesPerSecond);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_reset_connection();

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_report_upload_data(ref ReportParams p);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void xpupload_free(IntPtr p);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr xpupload_strerror(int code, int english);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int xpupload_set_log_level(int level);

        // Throws XpUploadCallException for a status other than XPUPLOAD_OK.
        internal static void Check(string function, int status)
        {
            if (status != 0) throw new XpUploadCallException(function, status);
        }

        // The block states at p (count entries of 20 bytes), copied.
        internal static byte[][] States(IntPtr p, long count)
        {
            if (p == IntPtr.Zero || count <= 0) return new byte[0][];
            var states = new byte[count][];
            for (long i = 0; i < count; i++)
            {
                states[i] = new byte[BlockStateSize];
                Marshal.Copy(new IntPtr(p.ToInt64() + i * BlockStateSize), states[i], 0,
                             BlockStateSize);
            }
            return states;
        }
    }
}
