// The callback table handed to the library, and the static methods behind it.
//
// Garbage collection: the library keeps the table's function pointers until the process ends
// (final callbacks may come after fini). Each pointer comes from a delegate held in a static
// readonly field below, so the delegates stay reachable, and their thunks valid, for the
// life of the process. The table's context is a GCHandle to the client, allocated once and
// never freed for the same reason. A file handle is a GCHandle to its HostFile, freed when
// the library hands the file back (destroy_file).
//
// No exception may unwind into the library: every callback catches everything.
using System;
using System.Runtime.InteropServices;

namespace Xpupload
{
    internal static class NativeCallbacks
    {
        private static readonly Native.CreateFileFn createFile = CreateFile;
        private static readonly Native.FileFn destroyFile = DestroyFile;
        private static readonly Native.OpenFileFn openFile = OpenFile;
        private static readonly Native.FileFn closeFile = CloseFile;
        private static readonly Native.ReadFileFn readFile = ReadFile;
        private static readonly Native.FileSizeFn getFileSize = GetFileSize;
        private static readonly Native.TaskFinishFn onTaskFinish = OnTaskFinish;
        private static readonly Native.TaskStopFn onTaskStop = OnTaskStop;
        private static readonly Native.TaskProgressFn onTaskProgress = OnTaskProgress;
        private static readonly Native.WriteLogFn writeLog = WriteLog;
        private static readonly Native.GetIspFn getIsp = GetIsp;
        private static readonly Native.ShaProgressFn onShaProgress = OnShaProgress;
        private static readonly Native.ShaFinishFn onShaFinish = OnShaFinish;
        private static readonly Native.TaskDetailsFn onTaskDetails = OnTaskDetails;
        private static readonly Native.FileErrorFn getFileError = GetFileError;

        private static GCHandle clientHandle;  // allocated once, never freed

        internal static Native.Callbacks Table(XpUploadClient client)
        {
            if (!clientHandle.IsAllocated) clientHandle = GCHandle.Alloc(client);
            else clientHandle.Target = client;
            var t = Empty();
            t.Context = GCHandle.ToIntPtr(clientHandle);
            t.CreateFile = Marshal.GetFunctionPointerForDelegate(createFile);
            t.DestroyFile = Marshal.GetFunctionPointerForDelegate(destroyFile);
            t.OpenFile = Marshal.GetFunctionPointerForDelegate(openFile);
            t.CloseFile = Marshal.GetFunctionPointerForDelegate(closeFile);
            t.ReadFile = Marshal.GetFunctionPointerForDelegate(readFile);
            t.GetFileSize = Marshal.GetFunctionPointerForDelegate(getFileSize);
            t.OnTaskFinish = Marshal.GetFunctionPointerForDelegate(onTaskFinish);
            t.OnTaskStop = Marshal.GetFunctionPointerForDelegate(onTaskStop);
            t.OnTaskProgress = Marshal.GetFunctionPointerForDelegate(onTaskProgress);
            t.WriteLog = Marshal.GetFunctionPointerForDelegate(writeLog);
            t.GetIsp = Marshal.GetFunctionPointerForDelegate(getIsp);
            t.OnCalcShaProgress = Marshal.GetFunctionPointerForDelegate(onShaProgress);
            t.OnCalcShaFinish = Marshal.GetFunctionPointerForDelegate(onShaFinish);
            t.OnTaskDetails = Marshal.GetFunctionPointerForDelegate(onTaskDetails);
            t.GetFileError = Marshal.GetFunctionPointerForDelegate(getFileError);
            return t;
        }

        // A table without callbacks: what the library gets while the runtime shuts down.
        internal static Native.Callbacks Empty()
        {
            var t = new Native.Callbacks();
            t.StructSize = new UIntPtr((uint)Marshal.SizeOf(typeof(Native.Callbacks)));
            return t;
        }

        private static XpUploadClient Client(IntPtr context)
        {
            return (XpUploadClient)GCHandle.FromIntPtr(context).Target;
        }

        private static HostFile File(IntPtr file)
        {
            return file == IntPtr.Zero ? null : (HostFile)GCHandle.FromIntPtr(file).Target;
        }

        private static IntPtr CreateFile(IntPtr context, IntPtr fileId)
        {
            try
            {
                var client = Client(context);
                var f = new HostFile(Utf8.Read(fileId), client.FileOpener);
                var handle = GCHandle.ToIntPtr(GCHandle.Alloc(f));
                client.FileCreated();
                return handle;
            }
            catch (Exception) { return IntPtr.Zero; }
        }

        private static void DestroyFile(IntPtr context, IntPtr file)
        {
            try
            {
                if (file == IntPtr.Zero) return;
                var h = GCHandle.FromIntPtr(file);
                ((HostFile)h.Target).Close();
                h.Free();
                Client(context).FileReleased();
            }
            catch (Exception) { }
        }

        private static int OpenFile(IntPtr context, IntPtr file)
        {
            try { return File(file).Open(); }
            catch (Exception) { return HostFile.IoErrorCode; }
        }

        private static void CloseFile(IntPtr context, IntPtr file)
        {
            try { File(file).Close(); }
            catch (Exception) { }
        }

        private static int ReadFile(IntPtr context, IntPtr file, IntPtr buffer, ref uint size,
                                    long offset)
        {
            int want = (int)size;
            size = 0;
            try
            {
                int delivered;
                int code = File(file).Read(buffer, want, offset, out delivered);
                size = (uint)delivered;
                return code;
            }
            catch (Exception) { return HostFile.IoErrorCode; }
        }

        private static long GetFileSize(IntPtr context, IntPtr file)
        {
            try { return File(file).Size(); }
            catch (Exception) { return 0; }
        }

        private static void OnTaskFinish(IntPtr context, IntPtr taskId, int code, IntPtr message)
        {
            try { Client(context).TaskFinished(Utf8.Read(taskId), code, Utf8.Read(message)); }
            catch (Exception) { }
        }

        private static void OnTaskStop(IntPtr context, IntPtr taskId)
        {
            try { Client(context).TaskStopped(Utf8.Read(taskId)); }
            catch (Exception) { }
        }

        private static void OnTaskProgress(IntPtr context, IntPtr taskId, long fileSize,
                                           long uploaded, long speed, long exSpeed,
                                           long gainSpeed, int flowState)
        {
            try
            {
                Client(context).TaskProgress(Utf8.Read(taskId), fileSize, uploaded, speed,
                                             exSpeed, gainSpeed, flowState);
            }
            catch (Exception) { }
        }

        private static void WriteLog(IntPtr context, int level, IntPtr levelName,
                                     IntPtr sourceFile, IntPtr function, int line,
                                     IntPtr threadId, IntPtr message)
        {
            try
            {
                Client(context).WriteLog(level, string.Format("{0} {1} {2}:{3} {4}: {5}",
                    Utf8.Read(levelName), Utf8.Read(threadId), Utf8.Read(sourceFile), line,
                    Utf8.Read(function), Utf8.Read(message)));
            }
            catch (Exception) { }
        }

        private static void OnTaskDetails(IntPtr context, IntPtr details)
        {
            try
            {
                if (details == IntPtr.Zero) return;
                var size = (long)Marshal.ReadIntPtr(details).ToInt64();
                if (size < Marshal.SizeOf(typeof(Native.TaskDetails))) return;
                var d = (Native.TaskDetails)Marshal.PtrToStructure(details,
                                                                    typeof(Native.TaskDetails));
                Client(context).TaskDetails(Utf8.Read(d.TaskId), new TaskEnd(
                    (ErrorCode)d.Code, (TlsCheck)d.TlsCheck, Utf8.Read(d.Cause),
                    Utf8.Read(d.TransportError), Utf8.Read(d.ServerMessage), d.OsError));
            }
            catch (Exception) { }
        }

        // The error number the failing file callback saw on this thread (a create_file that
        // gave no object has no handle: then the thread's last one).
        private static int GetFileError(IntPtr context, IntPtr file)
        {
            try
            {
                var f = File(file);
                return f != null ? f.LastError : HostFile.ThreadLastError;
            }
            catch (Exception) { return 0; }
        }

        private static int GetIsp(IntPtr context)
        {
            try { return Client(context).Isp; }
            catch (Exception) { return 0; }
        }

        private static void OnShaProgress(IntPtr context, IntPtr fileId, long fileSize,
                                          long offset)
        {
            try { Client(context).HashProgress(Utf8.Read(fileId), fileSize, offset); }
            catch (Exception) { }
        }

        private static void OnShaFinish(IntPtr context, IntPtr fileId, IntPtr states,
                                        UIntPtr count, int code, long fileSize)
        {
            try
            {
                Client(context).HashFinished(Utf8.Read(fileId),
                                             Native.States(states, (long)count.ToUInt64()),
                                             code, fileSize);
            }
            catch (Exception) { }
        }
    }
}
